"""Speaks the committed sentences with every voice the machine can reach and
leaves 16 kHz mono 16-bit WAVs and a manifest in a cache folder named after
a hash of what went in (sentences, voices, tool versions, this script), so a
second run finds them and a changed sentence or tool makes a fresh corpus.

    python3 make_corpus.py CACHE_DIR        prints the corpus folder

Piper's voices come from the model hub; a voice the hub does not serve here
(403/404) is left out and named in the manifest, not an error.
"""

import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import wave

HERE = pathlib.Path(__file__).resolve().parent
SENTENCES = HERE / "sentences"
PIPER_REPO = "rhasspy/piper-voices"

# (voice id, family, language, how it speaks): a command for espeak-ng and
# flite, a hub path without its extension for Piper.
VOICES = [
    ("espeak-ng en-us", "espeak-ng", "en", ["espeak-ng", "-v", "en-us"]),
    ("espeak-ng en-gb", "espeak-ng", "en", ["espeak-ng", "-v", "en-gb"]),
    ("espeak-ng hi", "espeak-ng", "hi", ["espeak-ng", "-v", "hi"]),
    ("flite kal16", "flite", "en", ["flite", "-voice", "kal16"]),
    ("flite slt", "flite", "en", ["flite", "-voice", "slt"]),
    ("flite rms", "flite", "en", ["flite", "-voice", "rms"]),
    ("flite awb", "flite", "en", ["flite", "-voice", "awb"]),
    ("piper ljspeech", "piper", "en", "en/en_US/ljspeech/medium/en_US-ljspeech-medium"),
    ("piper john", "piper", "en", "en/en_US/john/medium/en_US-john-medium"),
    ("piper cori", "piper", "en", "en/en_GB/cori/high/en_GB-cori-high"),
    ("piper pratham", "piper", "hi", "hi/hi_IN/pratham/medium/hi_IN-pratham-medium"),
]


class Unavailable(Exception):
    """A voice this machine cannot get; the corpus goes on without it."""


def read_lines(name):
    lines = [s.strip() for s in (SENTENCES / name).read_text(encoding="utf-8").splitlines()]
    return [s for s in lines if s]


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, **kwargs)
    if result.returncode != 0:
        raise RuntimeError(f"{command[0]} failed ({result.returncode}): "
                           f"{result.stderr.decode(errors='replace').strip()[-500:]}")
    return result.stdout.decode(errors="replace")


def version_of(tool):
    """The tool's own version line; flite prints it but exits with 1."""
    if shutil.which(tool) is None:
        return "absent"
    result = subprocess.run([tool, "--version"], capture_output=True, text=True)
    return (result.stdout + result.stderr).strip()


def tool_versions():
    import importlib.metadata

    versions = {tool: version_of(tool) for tool in ("espeak-ng", "flite", "sox")}
    # onnxruntime draws Piper's noise, so its version is part of the audio.
    for package in ("piper-tts", "onnxruntime", "onnx"):
        try:
            versions[package] = importlib.metadata.version(package)
        except importlib.metadata.PackageNotFoundError:
            versions[package] = "absent"
    return versions


def corpus_key(versions):
    h = hashlib.sha256()
    for name in sorted(p.name for p in SENTENCES.glob("*.txt")):
        h.update(name.encode() + b"\0" + (SENTENCES / name).read_bytes() + b"\0")
    h.update(json.dumps([VOICES, versions], sort_keys=True).encode())
    h.update(pathlib.Path(__file__).read_bytes())
    return h.hexdigest()[:16]


def hub_download(path, target):
    """Fetches one file of the Piper voices repository the way a user's
    client would: plain HTTPS to resolve/main, with the hub's environment."""
    if target.exists():
        return
    if os.environ.get("HF_HUB_OFFLINE", "") not in ("", "0"):
        raise Unavailable(f"{path}: HF_HUB_OFFLINE is set and the file is not cached")
    endpoint = os.environ.get("HF_ENDPOINT", "https://huggingface.co").rstrip("/")
    url = f"{endpoint}/{PIPER_REPO}/resolve/main/{path}"
    timeout = os.environ.get("HF_HUB_DOWNLOAD_TIMEOUT", "60")
    target.parent.mkdir(parents=True, exist_ok=True)
    partial = target.with_name(target.name + ".part")
    result = subprocess.run(
        ["curl", "-sSL", "--retry", "2", "--connect-timeout", timeout, "--speed-limit", "1",
         "--speed-time", timeout, "-o", str(partial), "-w", "%{http_code}", url],
        capture_output=True, text=True)
    status = result.stdout.strip()
    if result.returncode != 0 or status != "200":
        partial.unlink(missing_ok=True)
        if status in ("401", "403", "404"):
            raise Unavailable(f"{url} answered {status}")
        raise RuntimeError(f"downloading {url} failed (curl {result.returncode}, HTTP {status}): "
                           f"{result.stderr.strip()}")
    partial.replace(target)


def to_16k(source, target):
    # -D: no dither, whose noise sox draws afresh at every call.
    run(["sox", "-D", str(source), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
         str(target)])


def wav_seconds(path):
    with wave.open(str(path), "rb") as w:
        return w.getnframes() / w.getframerate()


def seeded_copy(model):
    """The voice with a fixed seed on each of its noise generators. Piper
    samples the noise that makes its speech sound natural afresh at every
    call; seeded, the same sentences in the same order give the same audio
    on every machine, so a corpus is what its hash says it is."""
    import onnx
    from onnx import helper

    seeded = model.with_name(model.name.replace(".onnx", ".seeded.onnx"))
    if not seeded.exists():
        graph = onnx.load(str(model))
        generators = [n for n in graph.graph.node if n.op_type.startswith("Random")]
        for i, node in enumerate(generators):
            node.attribute.append(helper.make_attribute("seed", float(i + 1)))
        partial = seeded.with_name(seeded.name + ".part")
        onnx.save(graph, str(partial))
        partial.replace(seeded)
    config = seeded.with_name(seeded.name + ".json")
    if not config.exists():
        shutil.copyfile(model.with_name(model.name + ".json"), config)
    return seeded


class PiperSpeaker:
    def __init__(self, hub_path, voice_cache):
        try:
            from piper import PiperVoice
            import onnx  # noqa: F401
        except ImportError as e:
            raise Unavailable(f"piper-tts or onnx is not installed ({e})") from e
        model = voice_cache / (hub_path + ".onnx")
        hub_download(hub_path + ".onnx.json", voice_cache / (hub_path + ".onnx.json"))
        hub_download(hub_path + ".onnx", model)
        # A fresh session per voice starts its generators from their seeds.
        self.voice = PiperVoice.load(str(seeded_copy(model)))

    def speak(self, text, raw):
        with wave.open(str(raw), "wb") as w:
            self.voice.synthesize_wav(text, w)


class CommandSpeaker:
    def __init__(self, command):
        if shutil.which(command[0]) is None:
            raise Unavailable(f"{command[0]} is not installed (scripts/setup installs it)")
        self.command = command

    def speak(self, text, raw):
        if self.command[0] == "flite":
            run(self.command + ["-t", text, "-o", str(raw)])
        else:
            run(self.command + ["-w", str(raw), text])


def make(folder, versions, voice_cache):
    started = time.monotonic()
    english = read_lines("en.txt")
    hindi = read_lines("hi.txt")
    translations = read_lines("hi-en.txt")
    if len(hindi) != len(translations):
        raise RuntimeError(f"hi.txt has {len(hindi)} sentences but hi-en.txt {len(translations)}")
    clips, missing = [], {}
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="speech-corpus.", dir=folder.parent))
    try:
        for voice, family, language, how in VOICES:
            try:
                speaker = (PiperSpeaker(how, voice_cache) if isinstance(how, str)
                           else CommandSpeaker(how))
            except Unavailable as e:
                missing[voice] = str(e)
                print(f"  {voice}: left out, {e}", file=sys.stderr)
                continue
            texts = english if language == "en" else hindi
            slug = voice.replace(" ", "-")
            for i, text in enumerate(texts):
                raw = scratch / "raw.wav"
                name = f"{slug}-{language}-{i + 1:02d}.wav"
                speaker.speak(text, raw)
                to_16k(raw, scratch / name)
                clip = {"voice": voice, "family": family, "language": language, "index": i,
                        "wav": name, "seconds": round(wav_seconds(scratch / name), 3),
                        "text": text}
                if language == "hi":
                    clip["translation"] = translations[i]
                clips.append(clip)
            print(f"  {voice}: {len(texts)} clips", file=sys.stderr)
        (scratch / "raw.wav").unlink(missing_ok=True)
        manifest = {"clips": clips, "missing_voices": missing, "tools": versions,
                    "generation_seconds": round(time.monotonic() - started, 1)}
        (scratch / "manifest.json").write_text(json.dumps(manifest, ensure_ascii=False, indent=1),
                                               encoding="utf-8")
        scratch.replace(folder)
    except BaseException:
        shutil.rmtree(scratch, ignore_errors=True)
        raise


def main():
    if len(sys.argv) != 2:
        print("usage: make_corpus.py CACHE_DIR", file=sys.stderr)
        return 2
    cache = pathlib.Path(sys.argv[1])
    versions = tool_versions()
    folder = cache / "speech-corpus" / corpus_key(versions)
    if not (folder / "manifest.json").exists():
        folder.parent.mkdir(parents=True, exist_ok=True)
        print(f"making the speech corpus in {folder}", file=sys.stderr)
        try:
            make(folder, versions, cache / "piper-voices")
        except (RuntimeError, OSError) as e:
            print(f"make_corpus: {e}", file=sys.stderr)
            return 1
    print(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())

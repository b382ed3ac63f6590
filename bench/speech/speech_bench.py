"""Runs the real tavaro-server once per engine configuration, sends it every
clip of the speech corpus, and prints one markdown table of word and
character errors, language detection, real-time factor and memory, rows
side by side from the same run. Started by run.sh; standard library only.
"""

import argparse
import json
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import uuid

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import scoring  # noqa: E402

ANON_KEY = "tavaro-local-development-anon-key"
EMAIL = "speech-bench@example.in"
PASSWORD = "speech bench password 1"
ENGLISH_FAMILIES = ["espeak-ng", "flite", "piper"]
HINDI_FAMILIES = ["espeak-ng", "piper"]
WHISPER_MODELS = {"tiny": "openai/whisper-tiny", "base": "openai/whisper-base",
                  "small": "openai/whisper-small"}
REQUEST_TIMEOUT = 600


class BenchError(Exception):
    """A configuration that could not be measured; its row says why."""


# ---------------------------------------------------------------- the server

class ServerFeatures:
    def __init__(self, binary):
        result = subprocess.run([binary, "--help"], capture_output=True, text=True)
        text = result.stdout + result.stderr
        if result.returncode != 0 and "Usage" not in text:
            raise BenchError(f"{binary} --help failed ({result.returncode}): {text.strip()[-300:]}")
        self.speech_model = "--speech-model" in text
        self.speech_threads = "--speech-threads" in text
        self.speech_weights = "--speech-weights" in text
        version = subprocess.run([binary, "--version"], capture_output=True, text=True)
        self.version = (version.stdout or version.stderr).strip()


class Config:
    """One row of the table: an engine with its threads and weights."""

    def __init__(self, engine, threads=None, weights=None):
        self.engine = engine
        self.threads = threads
        self.weights = weights

    @property
    def whisper(self):
        return self.engine != "pocketsphinx"

    def label(self):
        name = self.engine if not self.whisper else f"whisper-{self.engine}"
        return name + (f" {self.weights}" if self.weights else "")

    def data_name(self):
        # One folder per model: the server keeps what it downloaded there,
        # so another weight type costs only its conversion.
        return f"whisper-{self.engine}"

    def first_start_name(self):
        return "bench-first-start-seconds-" + (self.weights or "default")

    def flags(self, features):
        if not self.whisper:
            return (["--speech-model", "none"] if features.speech_model else []) + [
                "--stt-workers", "1"]
        if not features.speech_model:
            raise BenchError("this tavaro-server has no --speech-model option")
        flags = ["--speech-model", WHISPER_MODELS[self.engine]]
        if self.weights:
            if not features.speech_weights:
                raise BenchError("this tavaro-server has no --speech-weights option")
            flags += ["--speech-weights", self.weights]
        if features.speech_threads:
            flags += ["--speech-threads", str(self.threads)]
        elif self.threads is not None:
            raise BenchError("this tavaro-server has no --speech-threads option")
        return flags + ["--stt-workers", "1"]


def names_whisper(capabilities):
    """Whether /capabilities says a Whisper engine answers /stt-en now: its
    "engine" field when the server has one, else its "backend", else any
    mention in the route (a model name alone, while loading, does not count
    when an engine field is there)."""
    route = capabilities.get("routes", {}).get("/stt-en")
    if not isinstance(route, dict):
        return "whisper" in json.dumps(capabilities).lower()
    for key in ("engine", "backend"):
        if key in route and "whisper" in str(route[key]).lower():
            return True
    if "engine" in route:
        return False
    return "whisper" in json.dumps(route).lower()


class Server:
    def __init__(self, binary, data, flags, start_timeout, wait_for_whisper, cpus=None):
        self.binary = binary
        self.data = data
        self.cpus = cpus
        self.add_user()
        self.log_dir = pathlib.Path(tempfile.mkdtemp(prefix="speech-bench-server."))
        started = time.monotonic()
        self.out = open(self.log_dir / "out", "wb")
        self.err = open(self.log_dir / "server.log", "wb")
        self.process = subprocess.Popen(
            [binary, "--data", str(data), "--listen", "127.0.0.1:0", *flags],
            stdout=self.out, stderr=self.err, stdin=subprocess.DEVNULL,
            preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None)
        try:
            self.url = self.wait_for_listening(started + start_timeout)
            if wait_for_whisper:
                self.wait_for_whisper(started + start_timeout)
            self.start_seconds = time.monotonic() - started
            self.token = self.sign_in()
        except BaseException:
            self.stop()
            raise

    def add_user(self):
        result = subprocess.run([self.binary, "--data", str(self.data), "user", "add", EMAIL],
                                input=PASSWORD + "\n", capture_output=True, text=True)
        if result.returncode != 0 and "already exists" not in result.stderr:
            raise BenchError(f"user add failed ({result.returncode}): {result.stderr.strip()}")

    def log_tail(self):
        try:
            return (self.log_dir / "server.log").read_text(errors="replace")[-1500:]
        except OSError:
            return ""

    def check_alive(self, doing):
        code = self.process.poll()
        if code is not None:
            raise BenchError(f"the server ended with {code} while {doing}; its log ends:\n"
                             + self.log_tail())

    def wait_for_listening(self, deadline):
        pattern = re.compile(rb"listening on (http://\S+)")
        while time.monotonic() < deadline:
            for name in ("out", "server.log"):
                m = pattern.search((self.log_dir / name).read_bytes())
                if m:
                    return m.group(1).decode().rstrip(",.")
            self.check_alive("starting")
            time.sleep(0.05)
        raise BenchError("the server did not print \"listening on\" in time; its log ends:\n"
                         + self.log_tail())

    def wait_for_whisper(self, deadline):
        """Polls /capabilities until /stt-en names a Whisper engine: the
        first start with a model downloads and converts it first."""
        last = "no answer"
        next_note = time.monotonic() + 30
        while time.monotonic() < deadline:
            self.check_alive("loading the model")
            try:
                with urllib.request.urlopen(self.url + "/capabilities", timeout=10) as r:
                    caps = json.load(r)
                if names_whisper(caps):
                    return
                last = json.dumps(caps.get("routes", {}).get("/stt-en", caps))
                speech = caps.get("speech_model")
                if isinstance(speech, dict):
                    last += " speech " + json.dumps(speech)
                    if str(speech.get("state", "")).lower() in ("failed", "error"):
                        raise BenchError(f"the server could not load the model: {last[:400]}")
            except (urllib.error.URLError, OSError, ValueError) as e:
                last = str(e)
            if time.monotonic() > next_note:
                print(f"    still waiting for whisper on /stt-en (last: {last[:120]})",
                      file=sys.stderr)
                next_note += 30
            time.sleep(0.5)
        raise BenchError(f"/capabilities never named whisper for /stt-en (last: {last[:300]})")

    def sign_in(self):
        body = json.dumps({"email": EMAIL, "password": PASSWORD}).encode()
        request = urllib.request.Request(
            self.url + "/auth/v1/token?grant_type=password", data=body, method="POST",
            headers={"apikey": ANON_KEY, "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as r:
                return json.load(r)["access_token"]
        except (urllib.error.URLError, OSError, ValueError, KeyError) as e:
            raise BenchError(f"sign-in failed: {e}") from e

    def post_speech(self, path, wav, fields):
        """(status, answer or error text, seconds) of one speech request."""
        boundary = uuid.uuid4().hex
        parts = []
        for name, value in fields.items():
            parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n'
                         f"{value}\r\n".encode())
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="file"; '
                     f'filename="input.wav"\r\nContent-Type: audio/wav\r\n\r\n'.encode()
                     + wav + b"\r\n")
        parts.append(f"--{boundary}--\r\n".encode())
        body = b"".join(parts)
        for attempt in range(3):
            request = urllib.request.Request(
                self.url + path, data=body, method="POST",
                headers={"Authorization": "Bearer " + self.token,
                         "Content-Type": f"multipart/form-data; boundary={boundary}"})
            started = time.monotonic()
            try:
                with urllib.request.urlopen(request, timeout=REQUEST_TIMEOUT) as r:
                    answer = json.load(r)
                return 200, answer, time.monotonic() - started
            except urllib.error.HTTPError as e:
                text = e.read().decode(errors="replace")
                if e.code == 401 and attempt < 2:
                    self.token = self.sign_in()
                    continue
                if e.code == 503 and attempt < 2:
                    time.sleep(1)
                    continue
                return e.code, text, time.monotonic() - started
            except (urllib.error.URLError, OSError, ValueError) as e:
                self.check_alive(f"answering {path}")
                return 0, str(e), time.monotonic() - started
        return 0, "gave up", 0.0

    def peak_rss_mb(self):
        try:
            status = pathlib.Path(f"/proc/{self.process.pid}/status").read_text()
        except OSError:
            return None
        m = re.search(r"VmHWM:\s+(\d+) kB", status)
        return int(m.group(1)) / 1024 if m else None

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.out.close()
        self.err.close()
        shutil.rmtree(self.log_dir, ignore_errors=True)


# ------------------------------------------------------------------ one row

class Row:
    def __init__(self, config):
        self.config = config
        self.error = None
        self.english = {f: scoring.ErrorCount() for f in ENGLISH_FAMILIES}
        self.per_voice = {}
        self.hindi_cer = {f: None for f in HINDI_FAMILIES}
        self.hindi_heard = []
        self.translate = None
        self.stt_status = None
        self.rtf = []
        self.failures = []
        self.rss_mb = None
        self.start_seconds = None
        self.first_start_seconds = None
        self.load = None
        self.pinned = None
        self.answers = []


def pinned_cpus(config, pin):
    """The CPUs a Whisper row's server may use under --pin: as many as its
    decode threads, the least busy of those this process may use, so that
    "2 threads" also means a 2-core machine's share of memory bandwidth and
    of the server's other threads."""
    if not pin or not config.whisper:
        return None
    allowed = sorted(os.sched_getaffinity(0))
    if config.threads >= len(allowed):
        return None
    busy = {}
    try:
        for line in open("/proc/stat"):
            name, *fields = line.split()
            if name.startswith("cpu") and name != "cpu":
                busy[int(name[3:])] = sum(int(x) for x in fields[:3])
    except (OSError, ValueError):
        busy = {}
    allowed.sort(key=lambda cpu: busy.get(cpu, 0))
    return set(allowed[:config.threads])


def measure(config, clips, corpus, args, features):
    row = Row(config)
    row.load = os.getloadavg()
    if config.whisper:
        data = pathlib.Path(args.cache) / "speech-bench-data" / config.data_name()
        data.mkdir(parents=True, exist_ok=True)
        first_start_file = data / config.first_start_name()
        first = not first_start_file.exists()
        scratch = None
    else:
        scratch = tempfile.TemporaryDirectory(prefix="speech-bench-data.")
        data = pathlib.Path(scratch.name)
        first = False
    try:
        flags = config.flags(features)
        print(f"  {config.label()}, threads {config.threads or 1}: starting "
              f"tavaro-server {' '.join(flags)}" + (" (first start: download and convert)"
                                                    if first else ""), file=sys.stderr)
        server = Server(args.server, data, flags, args.start_timeout, config.whisper,
                        pinned_cpus(config, args.pin))
        row.pinned = server.cpus
        row.start_seconds = server.start_seconds
        if first:
            first_start_file.write_text(f"{server.start_seconds:.1f}\n")
        if config.whisper:
            row.first_start_seconds = float(first_start_file.read_text())
        try:
            run_clips(row, server, clips, corpus)
            row.rss_mb = server.peak_rss_mb()
        finally:
            server.stop()
    except BenchError as e:
        row.error = str(e)
        print(f"    {config.label()}: {e}", file=sys.stderr)
    finally:
        if scratch:
            scratch.cleanup()
    return row


def run_clips(row, server, clips, corpus):
    hindi_counts = {f: scoring.ErrorCount() for f in HINDI_FAMILIES}
    translate = scoring.ErrorCount()
    stt_answered = False
    started = time.monotonic()
    for n, clip in enumerate(clips, 1):
        if n % 20 == 0:
            print(f"    {n}/{len(clips)} clips, {time.monotonic() - started:.0f} s",
                  file=sys.stderr)
        wav = (corpus / clip["wav"]).read_bytes()
        status, answer, seconds = server.post_speech("/stt-en", wav, {})
        record = {"clip": clip["wav"], "route": "/stt-en", "status": status, "seconds": seconds,
                  "answer": answer}
        row.answers.append(record)
        transcript = answer.get("transcript", "") if status == 200 else ""
        if status == 200:
            row.rtf.append(seconds / clip["seconds"])
        else:
            row.failures.append(f"/stt-en {clip['wav']}: {status} {str(answer)[:200]}")
        voice = row.per_voice.setdefault(clip["voice"], scoring.ErrorCount())
        if clip["language"] == "en":
            ref, hyp = scoring.english_words(clip["text"]), scoring.english_words(transcript)
            row.english[clip["family"]].add(ref, hyp)
            voice.add(ref, hyp)
            continue
        row.hindi_heard.append(status == 200 and scoring.is_hindi(answer.get("language", "")))
        if row.stt_status == 501:
            continue
        for mode, code in (("transcribe", "hi-IN"), ("translate", "en-IN")):
            status, answer, seconds = server.post_speech(
                "/stt", wav, {"model": "saaras:v3", "language_code": code, "mode": mode})
            row.answers.append({"clip": clip["wav"], "route": f"/stt {mode}", "status": status,
                                "seconds": seconds, "answer": answer})
            row.stt_status = status
            if status == 501:
                break
            stt_answered = True
            transcript = answer.get("transcript", "") if status == 200 else ""
            if status != 200:
                row.failures.append(f"/stt {mode} {clip['wav']}: {status} {str(answer)[:200]}")
            if mode == "transcribe":
                ref = scoring.hindi_characters(clip["text"])
                hyp = scoring.hindi_characters(transcript)
                hindi_counts[clip["family"]].add(ref, hyp)
                voice.add(ref, hyp)
            else:
                translate.add(scoring.english_words(clip["translation"]),
                              scoring.english_words(transcript))
    if stt_answered:
        row.hindi_cer = {f: c.rate() for f, c in hindi_counts.items()}
        row.translate = translate.rate()


# ------------------------------------------------------------------ output

def percent(value):
    return "—" if value is None else f"{100 * value:.1f} %"


def cell(row, value, needs_stt=False):
    if row.error:
        return "n/a"
    if needs_stt and row.stt_status == 501:
        return "n/a (501)"
    return percent(value)


def table(rows, voices_present):
    header = (["engine", "threads"] + [f"WER {f}" for f in ENGLISH_FAMILIES]
              + ["Hindi heard"] + [f"CER hi {f}" for f in HINDI_FAMILIES]
              + ["translate WER", "RTF median", "peak RSS MB", "first start s", "start s",
                 "load"])
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for row in rows:
        c = row.config
        cells = [c.label(), str(c.threads or 1) + (" pinned" if row.pinned else "")]
        if row.error:
            cells += ["n/a"] * (len(header) - 3) + [f"not measured: {row.error.splitlines()[0]}"]
            lines.append("| " + " | ".join(cells) + " |")
            continue
        for f in ENGLISH_FAMILIES:
            cells.append(percent(row.english[f].rate()) if f in voices_present["en"] else "—")
        heard = (sum(row.hindi_heard) / len(row.hindi_heard)) if row.hindi_heard else None
        cells.append(f"{100 * heard:.0f} %" if heard is not None else "—")
        for f in HINDI_FAMILIES:
            cells.append(cell(row, row.hindi_cer[f], True) if f in voices_present["hi"] else "—")
        cells.append(cell(row, row.translate, True) if voices_present["hi"] else "—")
        cells.append(f"{statistics.median(row.rtf):.3f}" if row.rtf else "—")
        cells.append(f"{row.rss_mb:.0f}" if row.rss_mb is not None else "—")
        cells.append(f"{row.first_start_seconds:.1f}" if row.first_start_seconds is not None
                     else "—")
        cells.append(f"{row.start_seconds:.1f}")
        cells.append(f"{row.load[0]:.1f}")
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def voice_table(rows, voices):
    header = ["engine", "threads"] + [f"{v} ({'CER' if lang == 'hi' else 'WER'})"
                                      for v, lang in voices]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for row in rows:
        if row.error:
            continue
        cells = [row.config.label(), str(row.config.threads or 1)]
        for v, lang in voices:
            if lang == "hi" and row.stt_status == 501:
                cells.append("n/a (501)")
            else:
                count = row.per_voice.get(v)
                cells.append(percent(count.rate()) if count else "—")
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def figures(row):
    """A row for the results file: the table's figures and every answer."""
    return {
        "config": row.config.label(), "threads": row.config.threads,
        "pinned_cpus": sorted(row.pinned) if row.pinned else None, "error": row.error,
        "wer": {f: c.rate() for f, c in row.english.items()},
        "per_voice": {v: c.rate() for v, c in row.per_voice.items()},
        "hindi_heard": (sum(row.hindi_heard) / len(row.hindi_heard)) if row.hindi_heard else None,
        "hindi_cer": row.hindi_cer, "translate_wer": row.translate,
        "rtf_median": statistics.median(row.rtf) if row.rtf else None,
        "peak_rss_mb": row.rss_mb, "start_seconds": row.start_seconds,
        "first_start_seconds": row.first_start_seconds, "load_at_start": row.load,
        "failures": row.failures, "answers": row.answers,
    }


def machine_facts():
    cores = len(os.sched_getaffinity(0))
    model = ""
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
        mem_kb = int(re.search(r"MemTotal:\s+(\d+)", open("/proc/meminfo").read()).group(1))
    except (OSError, AttributeError):
        mem_kb = 0
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    return f"{cores} cores ({model}), {mem_kb / 1024 / 1024:.0f} GB, load {load}"


# ------------------------------------------------------------------ main

def parse_list(text):
    return [t.strip() for t in text.split(",") if t.strip()]


def select_clips(manifest, voices, quick):
    wanted = [v.replace("-", " ").lower() for v in parse_list(voices)] if voices else None

    def chosen(clip):
        if quick and clip["index"] >= 3:
            return False
        if wanted is None:
            return True
        voice = clip["voice"].replace("-", " ").lower()
        family = clip["family"].replace("-", " ").lower()
        return family in wanted or voice in wanted

    return [c for c in manifest["clips"] if chosen(c)]


def configs_from(args, features):
    cores = len(os.sched_getaffinity(0))
    threads = []
    for t in parse_list(args.threads):
        n = cores if t == "all" else int(t)
        if n not in threads:
            threads.append(n)
    weights = [None if w == "default" else w for w in parse_list(args.weights)]
    configs = []
    for engine in parse_list(args.engines):
        if engine == "pocketsphinx":
            configs.append(Config("pocketsphinx"))
        elif engine in WHISPER_MODELS:
            configs += [Config(engine, t, w) for w in weights for t in threads]
        else:
            raise SystemExit(f"unknown engine {engine!r} (pocketsphinx, tiny, base, small)")
    return configs


def main():
    p = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    p.add_argument("--server", required=True)
    p.add_argument("--corpus", required=True)
    p.add_argument("--cache", required=True)
    p.add_argument("--engines", default="pocketsphinx,tiny,base,small")
    p.add_argument("--threads", default="2,all")
    p.add_argument("--weights", default="default",
                   help="comma list of default, q8_0, f16 (--speech-weights)")
    p.add_argument("--voices", default="", help="families or voices, e.g. piper,flite-slt")
    p.add_argument("--quick", action="store_true", help="3 sentences per voice")
    p.add_argument("--start-timeout", type=float, default=3600)
    p.add_argument("--pin", action="store_true",
                   help="run each Whisper server on as many CPUs as its decode threads")
    args = p.parse_args()

    corpus = pathlib.Path(args.corpus)
    manifest = json.loads((corpus / "manifest.json").read_text(encoding="utf-8"))
    clips = select_clips(manifest, args.voices, args.quick)
    if not clips:
        raise SystemExit("no clips match --voices " + args.voices)
    features = ServerFeatures(args.server)
    configs = configs_from(args, features)
    voices = []
    for c in clips:
        if (c["voice"], c["language"]) not in voices:
            voices.append((c["voice"], c["language"]))
    present = {lang: {c["family"] for c in clips if c["language"] == lang} for lang in ("en", "hi")}
    lengths = [c["seconds"] for c in clips]
    audio_seconds = sum(lengths)

    print(f"machine: {machine_facts()}")
    print(f"server: {args.server} ({features.version})"
          + ("" if features.speech_model else ", without --speech-model: pocketsphinx only"))
    print(f"corpus: {corpus} ({len(clips)} of {len(manifest['clips'])} clips, "
          f"{audio_seconds:.0f} s of audio, clips of {min(lengths):.1f}–{max(lengths):.1f} s; "
          f"made in {manifest['generation_seconds']} s)")
    for voice, why in manifest.get("missing_voices", {}).items():
        print(f"voice left out: {voice} ({why})")
    print(f"voices: {', '.join(v for v, _ in voices)}", flush=True)

    rows = []
    for config in configs:
        rows.append(measure(config, clips, corpus, args, features))

    results = pathlib.Path(args.cache) / "speech-bench-results"
    results.mkdir(parents=True, exist_ok=True)
    out = results / time.strftime("%Y%m%d-%H%M%S.json")
    out.write_text(json.dumps([figures(r) for r in rows], ensure_ascii=False, indent=1),
                   encoding="utf-8")

    print()
    print(table(rows, present))
    print()
    print(voice_table(rows, voices))
    print()
    print("WER and CER are edits over reference words (characters), summed over a voice "
          "family's clips. Hindi heard: share of Hindi clips whose /stt-en language is Hindi. "
          "CER hi and translate WER come from /stt (transcribe hi-IN, translate en-IN). "
          "RTF: request seconds over audio seconds on /stt-en, median over clips. "
          "First start: download and conversion of the model into the server's data folder "
          "(measured once, kept with it). Load: the machine's 1-minute load when the row "
          "started (other work on a shared machine slows every figure of time).")
    for r in rows:
        for f in r.failures[:5]:
            print(f"failed request ({r.config.label()}): {f}")
        if len(r.failures) > 5:
            print(f"... and {len(r.failures) - 5} more failed requests ({r.config.label()})")
    print(f"machine after the run: load {' '.join(f'{x:.2f}' for x in os.getloadavg())}; "
          f"transcripts in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

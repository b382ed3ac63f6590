#!/usr/bin/env python3
"""Fails when a folder of src/ includes a header of a folder above it.

Each folder may include its own headers and those of the folders listed for
it; src/app, the top, may include anything. A new folder must be added here,
so its place in the layers is a decision, not an accident.
"""
import pathlib
import re
import sys

ALLOWED = {
    "core": {"platform"},
    # The platform interfaces include no backend; each backend includes the
    # interfaces and itself, X11 also the Linux parts it runs on.
    "platform": set(),
    "platform/linux": {"platform"},
    "platform/x11": {"platform", "platform/linux"},
    "platform/win32": {"platform"},
    "platform/fake": {"platform"},
    # Replacing corrections.json in one step is the platform's business.
    "textfix": {"platform/replace_file.h"},
    "net": set(),
    "hotkey": {"core", "platform"},
    # The audio session hands its recordings over as the pipeline's plain
    # Recording struct, and nothing else of the pipeline.
    "audio": {"core", "platform", "pipeline/recording.h"},
    "account": {"core", "net", "platform", "textfix/control_chars.h"},
    "pipeline": {"core", "net", "textfix", "platform"},
    # The history records the pipeline's finished runs and hands saved
    # recordings back to it, through those two plain types alone.
    "history": {"core", "platform", "pipeline/dictation_record.h", "pipeline/recording.h"},
    "ui/common": set(),
    "ui/pill": {"ui/common", "core", "hotkey"},
    "ui/dialogs": {"ui/common", "core", "account", "audio", "platform"},
    "ui/settings": {"ui/common", "core", "account", "hotkey", "textfix"},
    "ui/onboarding": {"ui/common", "ui/pill", "core", "account", "hotkey", "textfix"},
    "ui/history": {"ui/common", "core", "history"},
    "app": None,
}
# Both spellings: a header of ours in angle brackets is still ours.
INCLUDE = re.compile(r'^\s*#\s*include\s+(?:"([^"]+)"|<([^>]+)>)')


def folder_of(path: str) -> str | None:
    for folder in sorted(ALLOWED, key=len, reverse=True):
        if path == folder or path.startswith(folder + "/"):
            return folder
    return None


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    faults = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".h", ".cpp"):
            continue
        rel = file.relative_to(src).as_posix()
        owner = folder_of(rel)
        if owner is None:
            faults.append(f"{rel}: folder has no place in the layers (scripts/lib/check_layers.py)")
            continue
        allowed = ALLOWED[owner]
        if allowed is None:
            continue
        for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1) or match.group(2)
            if match.group(2) and folder_of(target) is None:
                continue  # a system or library header
            if folder_of(target) == owner or target in allowed or folder_of(target) in allowed:
                continue
            faults.append(f"{rel}:{number}: {owner} must not include \"{target}\"")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

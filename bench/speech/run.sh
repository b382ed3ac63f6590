#!/usr/bin/env bash
# Speech recognition of the companion server, measured on speech the
# benchmark makes itself: word errors on English voices (espeak-ng, flite,
# Piper), Hindi heard as Hindi, character errors on Hindi, a translate check,
# real-time factor and peak memory, one markdown table row per engine and
# thread count. Asserts nothing. Builds the bench preset unless a build
# directory is given:
#   bench/speech/run.sh [build/bench] [--engines pocketsphinx,tiny,base,small]
#       [--threads 2,all] [--weights default,q8_0,f16] [--voices espeak-ng,flite,piper]
#       [--quick] [--pin] [--start-timeout SECONDS]
# The corpus, the Python environment that speaks with Piper, the Piper voices
# and one server data folder per Whisper model (so only the first start
# downloads and converts it) live in ${TAVARO_CACHE:-~/.cache/tavaro}.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
cd "$TAVARO_ROOT"

case "${1:-}" in
  -h | --help)
    sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
esac

build="${1:-}"
if [ -z "$build" ] || [ "${build#--}" != "$build" ]; then
  mkdir -p build
  if ! tavaro_build bench --target tavaro-server; then
    echo "building tavaro-server failed; if ggml is not found, set TAVARO_GGML_PREFIX" \
      "or CMAKE_PREFIX_PATH to its installation and run again" >&2
    exit 1
  fi
  build=build/bench
else
  shift
fi
server="$TAVARO_ROOT/$build/bin/tavaro-server"
case "$build" in /*) server="$build/bin/tavaro-server" ;; esac
[ -x "$server" ] || { echo "no tavaro-server in $build/bin" >&2; exit 1; }

for tool in espeak-ng flite sox curl python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "speech bench: $tool is missing, running scripts/setup" >&2
    scripts/setup
    break
  fi
done

cache="${TAVARO_CACHE:-$HOME/.cache/tavaro}"
mkdir -p "$cache"
venv="$cache/bench-venv"
if [ ! -x "$venv/bin/python" ] || ! "$venv/bin/python" -c 'import piper, onnx' 2>/dev/null; then
  echo "speech bench: making the Python environment for Piper in $venv" >&2
  python3 -m venv "$venv"
  # Test data only: Piper speaks the corpus; the server never sees Python.
  "$venv/bin/pip" install -q 'piper-tts==1.8.0' 'onnxruntime==1.32.0' 'onnx==1.24.0' ||
    echo "speech bench: piper-tts could not be installed; the corpus has no Piper voices" >&2
fi

here="$TAVARO_ROOT/bench/speech"
# The scorer and the driver need only Python's standard library.
python3 "$here/scoring.py" --self-test >/dev/null ||
  { echo "speech bench: the scorer's self-test fails" >&2; exit 1; }

started=$(date +%s.%N)
corpus="$("$venv/bin/python" "$here/make_corpus.py" "$cache" | tail -n 1)"
[ -f "$corpus/manifest.json" ] || { echo "speech bench: no corpus was made" >&2; exit 1; }
awk -v a="$started" -v b="$(date +%s.%N)" \
  'BEGIN { printf "speech bench: corpus ready in %.1f s\n", b - a }' >&2

exec python3 "$here/speech_bench.py" --server "$server" --corpus "$corpus" \
  --cache "$cache" "$@"

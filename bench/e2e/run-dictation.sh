#!/usr/bin/env bash
# Runs the stop-to-text benchmark on a private Xvfb with openbox and the
# virtual microphone of the tests, against the real tavaro-server. Builds the
# bench preset (release) unless a build directory is given:
#   bench/e2e/run-dictation.sh [build/bench] [--runs N] [--lengths 1.6,5,30] [--ways live,after]
#                              [--speech-model openai/whisper-base|...|none]
# The server's Whisper model is pulled first (once) into the tests' model
# cache, ${TAVARO_CACHE:-~/.cache/tavaro}/test-models.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$TAVARO_ROOT/scripts/lib/xserver.sh"
source "$TAVARO_ROOT/scripts/lib/test-services.sh"
cd "$TAVARO_ROOT"

build="${1:-}"
if [ -z "$build" ] || [ "${build#--}" != "$build" ]; then
  mkdir -p build
  tavaro_build bench --target tavaro_dictation_latency_bench tavaro-server
  build=build/bench
else
  shift
fi
model=openai/whisper-base
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
  if [ "${args[$i]}" = "--speech-model" ]; then model="${args[$((i + 1))]}"; fi
done
if [ "$model" != none ]; then
  models="${TAVARO_CACHE:-$HOME/.cache/tavaro}/test-models"
  "$build/bin/tavaro-server" --data "$models/server-data" --models-dir "$models" models pull "$model"
fi
tavaro_runtime_dir
trap 'stop_test_services; stop_xserver' EXIT
start_xserver
start_test_services
echo "cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bin/tavaro_dictation_latency_bench" "$@"

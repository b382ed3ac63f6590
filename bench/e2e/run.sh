#!/usr/bin/env bash
# Runs the hotkey latency benchmark on a private Xvfb with openbox and the
# virtual microphone of the tests. Builds the bench preset unless a build
# directory is given: bench/e2e/run.sh [build/dev] [benchmark options...]
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$TAVARO_ROOT/scripts/lib/xserver.sh"
source "$TAVARO_ROOT/scripts/lib/test-services.sh"
cd "$TAVARO_ROOT"

build="${1:-}"
if [ -z "$build" ]; then
  mkdir -p build
  tavaro_build bench
  build=build/bench
else
  shift
fi
tavaro_runtime_dir
trap 'stop_test_services; stop_xserver' EXIT
start_xserver
start_test_services
"$build/bin/tavaro_hotkey_latency_bench" "$@"
"$build/bin/tavaro_microphone_bench"

# Shared by the scripts: repository root, job count, a private runtime folder.
TAVARO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export TAVARO_ROOT

# Qt wants a private XDG_RUNTIME_DIR and warns at every start without one.
tavaro_runtime_dir() {
  if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -w "${XDG_RUNTIME_DIR}" ]; then
    XDG_RUNTIME_DIR="$(mktemp -d /tmp/tavaro-rt.XXXXXX)"
    chmod 700 "$XDG_RUNTIME_DIR"
    export XDG_RUNTIME_DIR
  fi
}

# Exports the prefix of the static ggml (scripts/build-ggml) that the preset
# needs: TAVARO_WIN64_GGML for win64, TAVARO_GGML_PREFIX for the others.
# Builds it when this recipe has none yet (seconds, once); a prefix the
# caller exported already is kept.
tavaro_ggml() {
  local preset="$1" prefix
  if [ "$preset" = win64 ]; then
    [ -z "${TAVARO_WIN64_GGML:-}" ] || return 0
    prefix="$("$TAVARO_ROOT/scripts/build-ggml" --target win64 | tail -n1)" && [ -n "$prefix" ] || return 1
    export TAVARO_WIN64_GGML="$prefix"
  else
    [ -z "${TAVARO_GGML_PREFIX:-}" ] || return 0
    prefix="$("$TAVARO_ROOT/scripts/build-ggml" | tail -n1)" && [ -n "$prefix" ] || return 1
    export TAVARO_GGML_PREFIX="$prefix"
  fi
}

# Configure and build one preset. Arguments before "--target" go to the
# configure step; "--target NAME..." limits the build to those targets.
tavaro_build() {
  local preset="$1"; shift
  local configure_args=() build_args=()
  while [ $# -gt 0 ]; do
    if [ "$1" = "--target" ]; then shift; build_args=(--target "$@"); break; fi
    configure_args+=("$1"); shift
  done
  tavaro_ggml "$preset"
  cmake --preset "$preset" "${configure_args[@]}" >"$TAVARO_ROOT/build/configure-$preset.log" 2>&1 || {
    cat "$TAVARO_ROOT/build/configure-$preset.log"; return 1; }
  cmake --build --preset "$preset" "${build_args[@]}"
}

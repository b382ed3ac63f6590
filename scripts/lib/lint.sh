# Source-level checks that need no test run: the layering of src/ and
# clang-tidy (naming and a few bug-prone patterns, .clang-tidy) over every
# file of the dev build.
layer_check() {
  python3 "$TAVARO_ROOT/scripts/lib/check_layers.py" "$TAVARO_ROOT/src"
}

tidy_check() {
  local build="$TAVARO_ROOT/build/dev" own="^$TAVARO_ROOT/(src|tests|server|tools|bench|fuzz)/"
  local log="$TAVARO_ROOT/build/clang-tidy.log"
  # The ALSA test plug-in is C written to ALSA's own conventions.
  if ! run-clang-tidy -quiet -p "$build" -j "$(nproc)" -header-filter="$own" \
      "${own}.*\\.cpp\$" >"$log" 2>&1; then
    sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E 'error:|warning:' | sort -u | head -50
    echo "clang-tidy found problems; the whole output is in $log"
    return 1
  fi
}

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
  # The compile commands are GCC's; clang need not know all of its warnings.
  if ! run-clang-tidy -quiet -p "$build" -j "$(nproc)" -header-filter="$own" \
      -extra-arg=-Wno-unknown-warning-option "${own}.*\\.cpp\$" >"$log" 2>&1; then
    sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E 'error:|warning:' | sort -u | head -50
    echo "clang-tidy found problems; the whole output is in $log"
    return 1
  fi
}

# The Windows-only sources (the Win32 backend and its tests) are in no Linux
# build, so they are checked through the win64 build's compile commands.
# clang is told mingw-w64's target and where its C++ headers are, which it
# does not find by itself.
tidy_check_win64() {
  local build="$TAVARO_ROOT/build/win64" own="^$TAVARO_ROOT/(src|tests)/"
  local log="$TAVARO_ROOT/build/clang-tidy-win64.log" cxx=/usr/lib/gcc/x86_64-w64-mingw32/12-posix/include/c++
  local files
  mapfile -t files < <(cd "$TAVARO_ROOT" && git ls-files -- 'src/platform/win32/*.cpp' 'tests/platform/win32/*.cpp' | sed "s|^|$TAVARO_ROOT/|")
  if ! clang-tidy -quiet -p "$build" -header-filter="$own" \
      --extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-Wno-unknown-warning-option \
      --extra-arg="-isystem$cxx" \
      --extra-arg="-isystem$cxx/x86_64-w64-mingw32" --extra-arg=-isystem/usr/x86_64-w64-mingw32/include \
      "${files[@]}" >"$log" 2>&1; then
    grep -E 'error:|warning:' "$log" | sort -u | head -50
    echo "clang-tidy found problems in the Windows sources; the whole output is in $log"
    return 1
  fi
}

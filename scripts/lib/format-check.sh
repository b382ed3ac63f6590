# Fails when a C++ file of the repository is not clang-formatted.
format_check() {
  local files
  mapfile -t files < <(cd "$TAVARO_ROOT" && git ls-files -co --exclude-standard -- '*.cpp' '*.h' '*.c' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
  [ ${#files[@]} -eq 0 ] && return 0
  (cd "$TAVARO_ROOT" && clang-format --dry-run --Werror "${files[@]}")
}

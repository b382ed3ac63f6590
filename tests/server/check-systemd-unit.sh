#!/usr/bin/env bash
# Checks the shipped systemd unit as an operator would install it:
#   check-systemd-unit.sh UNIT SERVER_BINARY
# systemd must accept the file (directives, sections, the ExecStart binary),
# and tavaro-server must accept every option its ExecStart passes: a renamed
# option would otherwise surface only as a unit that keeps restarting.
set -euo pipefail
unit="${1:?unit file}"
server="${2:?tavaro-server binary}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The unit names the installed binary; point it at the one under test.
sed "s|/usr/bin/tavaro-server|$server|" "$unit" >"$work/tavaro-server.service"
if ! out="$(systemd-analyze verify "$work/tavaro-server.service" 2>&1)"; then
  echo "systemd refuses the unit:" >&2
  echo "$out" >&2
  exit 1
fi
# Warnings about the unit itself; messages about other units on this
# machine are not ours to fix.
if printf '%s\n' "$out" | grep -F "tavaro-server.service" >&2; then
  echo "systemd warns about the unit" >&2
  exit 1
fi

# ExecStart= with its continuation lines joined, the folders systemd would
# provide filled in.
exec_line="$(awk '
  /^ExecStart=/ { line = substr($0, 11); while (line ~ /\\$/ && (getline next_line) > 0) { sub(/\\$/, "", line); line = line next_line } print line; exit }
' "$unit")"
[ -n "$exec_line" ] || { echo "no ExecStart= in $unit" >&2; exit 1; }
exec_line="${exec_line//\$\{STATE_DIRECTORY\}/$work/state}"
exec_line="${exec_line//\$\{CREDENTIALS_DIRECTORY\}/$work/credentials}"
read -r -a words <<<"$exec_line"
[ "${words[0]}" = /usr/bin/tavaro-server ] || { echo "ExecStart runs ${words[0]}" >&2; exit 1; }
# --help last: every option before it is parsed (an unknown one fails with
# status 2), and nothing is started.
if ! "$server" "${words[@]:1}" --help >"$work/help" 2>"$work/err"; then
  echo "tavaro-server refuses the unit's command line: ${words[*]:1}" >&2
  head -n 1 "$work/err" >&2
  exit 1
fi
echo "check-systemd-unit: $unit is valid and its command line is accepted"

#!/usr/bin/env bash
# The companion server under load, with wrk on kept-alive connections:
# /health and /chat-en requests per second at 1, 16 and 64 connections, then
# a sign-in flood with the latency of /health measured beside it. Prints
# wrk's figures; asserts nothing. Builds the bench preset (release) unless a
# build directory is given:
#   bench/server/run.sh [build/bench] [--seconds N]
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
cd "$TAVARO_ROOT"

build="${1:-}"
if [ -z "$build" ] || [ "${build#--}" != "$build" ]; then
  mkdir -p build
  tavaro_build bench --target tavaro-server
  build=build/bench
else
  shift
fi
seconds=5
if [ "${1:-}" = "--seconds" ]; then seconds="$2"; fi
command -v wrk >/dev/null || { echo "wrk is missing (scripts/setup --tests installs it)" >&2; exit 1; }

work="$(mktemp -d /tmp/tavaro-server-bench.XXXXXX)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

bin="$build/bin/tavaro-server"
key="tavaro-local-development-anon-key"
email="bench@example.in"
password="bench password 1"
printf '%s\n' "$password" | "$bin" --data "$work/data" user add "$email" >/dev/null

# The request log goes to standard error; the figures are wrk's.
"$bin" --data "$work/data" --listen 127.0.0.1:0 --chat-rate-limit 1000000 \
  >"$work/out" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 1 200); do
  grep -q 'listening on' "$work/out" 2>/dev/null && break
  sleep 0.05
done
url="$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$work/out")"
[ -n "$url" ] || { echo "the server did not start" >&2; cat "$work/server.log" >&2; exit 1; }

signin_body="{\"email\":\"$email\",\"password\":\"$password\"}"
token="$(curl -fsS -H "apikey: $key" -H 'Content-Type: application/json' \
  -d "$signin_body" "$url/auth/v1/token?grant_type=password" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["access_token"])')"

cat >"$work/chat.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $token"
wrk.body = '{"model":"groq-primary","messages":[{"role":"system","content":"Fix the grammar."},{"role":"user","content":"<raw_transcript>please call me tomorrow</raw_transcript>"}],"temperature":0.0,"max_tokens":64}'
LUA
cat >"$work/signin.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["apikey"] = "$key"
wrk.body = '$signin_body'
LUA

threads_for() { if [ "$1" -lt 4 ]; then echo "$1"; else echo 4; fi; }
summary() {
  # requests/s, latency median, 99th percentile and maximum, failures
  awk '/Requests\/sec/ {rps=$2}
       $1 == "Latency" && $2 != "Distribution" {max=$4}
       $1 == "50%" {p50=$2} $1 == "99%" {p99=$2}
       /Non-2xx/ {bad=$NF} /Socket errors/ {sub(/^ +/, ""); err=$0}
       END {printf "%10s req/s  p50 %8s  p99 %8s  max %8s", rps, p50, p99, max;
            if (bad != "") printf "  non-2xx %s", bad; if (err != "") printf "  (%s)", err; printf "\n"}'
}

echo "tavaro-server at $url, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), ${seconds} s per figure"
echo "kept-alive connections (wrk):"
for path in /health /chat-en; do
  for c in 1 16 64; do
    script=()
    [ "$path" = /chat-en ] && script=(-s "$work/chat.lua")
    printf '  %-8s c=%-3s' "$path" "$c"
    wrk -t"$(threads_for "$c")" -c"$c" -d"${seconds}s" --latency "${script[@]}" "$url$path" | summary
  done
done

echo "sign-in flood (64 connections) with /health beside it (1 connection):"
wrk -t4 -c64 -d"$((seconds + 2))s" --latency -s "$work/signin.lua" \
  "$url/auth/v1/token?grant_type=password" >"$work/flood.txt" &
flood=$!
sleep 1
printf '  %-8s c=%-3s' /health 1
wrk -t1 -c1 -d"${seconds}s" --timeout 10s --latency "$url/health" | summary
wait "$flood"
printf '  %-8s c=%-3s' sign-in 64
summary <"$work/flood.txt"
echo "server peak memory: $(awk '/VmHWM/ {print $2 " " $3}' "/proc/$server_pid/status")"

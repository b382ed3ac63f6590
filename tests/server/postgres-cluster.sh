#!/usr/bin/env bash
# A private PostgreSQL server for the companion server's tests, started by
# ctest before the suites that need it and stopped after them:
#   postgres-cluster.sh start INFO_DIR   initdb + pg_ctl start in a fresh temp folder
#   postgres-cluster.sh stop INFO_DIR    stop it and remove the folder
# INFO_DIR receives `port`, `password` and a `pgpass` file for libpq, or
# `unavailable` with the reason when PostgreSQL is not installed and cannot
# be (the suites then skip with that reason). PostgreSQL refuses to run as root, and the
# tests may well run as root, so the server then runs as `nobody`.
set -euo pipefail
cmd="${1:?start or stop}"
info="${2:?info folder}"

run_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
  else
    "$@"
  fi
}

find_bindir() {
  bindir=""
  for d in /usr/lib/postgresql/*/bin; do
    if [ -x "$d/initdb" ]; then bindir="$d"; fi
  done
}
find_bindir

# Installs the package through scripts/setup when that needs no password
# (root, or sudo without one): the suites skip only when it cannot be had.
try_install() {
  local setup why
  setup="$(cd "$(dirname "$0")/../.." && pwd)/scripts/setup"
  if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
    echo "PostgreSQL is not installed and installing it needs a password: run scripts/setup --tests" >"$info/unavailable"
    return
  fi
  if ! why="$("$setup" --tests </dev/null 2>&1)"; then
    echo "PostgreSQL is not installed and scripts/setup could not install it: $(printf '%s\n' "$why" | tail -n 1)" >"$info/unavailable"
    return
  fi
  find_bindir
  if [ -z "$bindir" ]; then
    echo "PostgreSQL is not installed, although scripts/setup ran: no initdb under /usr/lib/postgresql" >"$info/unavailable"
  fi
}

case "$cmd" in
start)
  # A run that was killed before its cleanup left its server running.
  if [ -f "$info/cluster" ]; then "$0" stop "$info"; fi
  rm -rf "$info"
  mkdir -p "$info"
  if [ -z "$bindir" ]; then
    try_install
    if [ -f "$info/unavailable" ]; then
      echo "postgres-cluster: $(cat "$info/unavailable")"
      exit 0
    fi
  fi
  cluster="$(mktemp -d /tmp/tavaro-pg.XXXXXX)"
  echo "$cluster" >"$info/cluster"
  if [ "$(id -u)" -eq 0 ]; then chown nobody:nogroup "$cluster"; fi
  cd "$cluster"
  password="$(head -c 24 /dev/urandom | base64 | tr -d '/+=')"
  (umask 077; printf '%s\n' "$password" >"$cluster/pwfile")
  if [ "$(id -u)" -eq 0 ]; then chown nobody:nogroup "$cluster/pwfile"; fi
  if ! run_as_owner "$bindir/initdb" -D "$cluster/data" -U tavaro --pwfile="$cluster/pwfile" \
      --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 \
      >"$cluster/initdb.log" 2>&1; then
    cat "$cluster/initdb.log" >&2
    exit 1
  fi
  rm -f "$cluster/pwfile"
  # A random port; another run on the machine may hold it, so try a few.
  started=""
  for _ in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 40000))
    # Durability is not under test: without fsync the suites run faster.
    if run_as_owner "$bindir/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 60 \
        -o "-p $port -k $cluster -c listen_addresses=127.0.0.1 -c max_connections=500 -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
        start >/dev/null 2>&1; then
      started=yes
      break
    fi
  done
  if [ -z "$started" ]; then
    echo "postgres-cluster: the server did not start" >&2
    cat "$cluster/server.log" >&2 || true
    exit 1
  fi
  echo "$port" >"$info/port"
  (umask 077
   printf '%s\n' "$password" >"$info/password"
   printf '127.0.0.1:%s:*:tavaro:%s\n' "$port" "$password" >"$info/pgpass")
  echo "postgres-cluster: PostgreSQL $("$bindir/postgres" --version | awk '{print $3}') on 127.0.0.1:$port"
  ;;
stop)
  if [ -f "$info/cluster" ]; then
    cluster="$(cat "$info/cluster")"
    cd /
    if [ -n "$bindir" ] && [ -d "$cluster/data" ]; then
      run_as_owner "$bindir/pg_ctl" -D "$cluster/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$cluster"
  fi
  rm -rf "$info"
  ;;
*)
  echo "usage: $0 start|stop INFO_DIR" >&2
  exit 2
  ;;
esac

# A private X server (Xvfb) with a window manager (openbox), for tests and
# screenshots. start_xserver exports DISPLAY; stop_xserver ends both.
XSERVER_PIDS=()

start_xserver() {
  local fdfile
  fdfile="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
  XSERVER_PIDS+=($!)
  for _ in $(seq 1 200); do
    [ -s "$fdfile" ] && break
    sleep 0.05
  done
  if [ ! -s "$fdfile" ]; then
    echo "xserver: Xvfb did not start" >&2
    return 1
  fi
  DISPLAY=":$(head -n1 "$fdfile")"
  export DISPLAY
  rm -f "$fdfile"

  openbox --sm-disable >/dev/null 2>&1 &
  XSERVER_PIDS+=($!)
  for _ in $(seq 1 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.05
  done
  echo "xserver: openbox did not start" >&2
  return 1
}

stop_xserver() {
  local pid
  for pid in "${XSERVER_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${XSERVER_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  XSERVER_PIDS=()
}

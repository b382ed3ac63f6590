# Services the tests talk to, started by scripts/test once for the whole run:
# a private PulseAudio server with a virtual speaker and microphone.
#   sink spk              the default output (44.1 kHz stereo); record it on spk.monitor
#   sink micsink          16 kHz mono; what is played into it (paplay --device=micsink)
#                         comes out of the default input, micsink.monitor
# start_test_services exports PULSE_SERVER; stop_test_services ends it and may
# be called any number of times (it is safe in an EXIT trap).
TEST_SERVICES_PULSE_PID=""
TEST_SERVICES_PULSE_DIR=""

start_test_services() {
  _start_virtual_audio
}

stop_test_services() {
  if [ -n "$TEST_SERVICES_PULSE_PID" ]; then
    kill "$TEST_SERVICES_PULSE_PID" 2>/dev/null || true
    # Waited for from this shell, or it lingers as a zombie.
    wait "$TEST_SERVICES_PULSE_PID" 2>/dev/null || true
    TEST_SERVICES_PULSE_PID=""
  fi
  if [ -n "$TEST_SERVICES_PULSE_DIR" ]; then
    rm -rf "$TEST_SERVICES_PULSE_DIR"
    TEST_SERVICES_PULSE_DIR=""
  fi
}

_start_virtual_audio() {
  # A short path: the server's socket path must fit in 108 bytes.
  TEST_SERVICES_PULSE_DIR="$(mktemp -d /tmp/tpa.XXXXXX)"
  chmod 700 "$TEST_SERVICES_PULSE_DIR"
  local dir="$TEST_SERVICES_PULSE_DIR"
  # An idle null sink makes every new stream wait up to 2 s; a silent source
  # looped into both sinks keeps them running.
  cat >"$dir/default.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
load-module module-null-sink sink_name=spk rate=44100 channels=2
load-module module-null-sink sink_name=micsink rate=16000 channels=1
load-module module-null-source source_name=silence
load-module module-loopback source=silence sink=spk latency_msec=20 source_dont_move=true sink_dont_move=true
load-module module-loopback source=silence sink=micsink latency_msec=20 source_dont_move=true sink_dont_move=true
suspend-sink spk 1
suspend-sink spk 0
suspend-sink micsink 1
suspend-sink micsink 0
set-default-sink spk
set-default-source micsink.monitor
EOF
  HOME="$dir" XDG_RUNTIME_DIR="$dir" pulseaudio -n -F "$dir/default.pa" --daemonize=no \
    --exit-idle-time=-1 --use-pid-file=no --realtime=no --high-priority=no \
    --log-target="file:$dir/pulse.log" >/dev/null 2>&1 &
  TEST_SERVICES_PULSE_PID=$!
  export PULSE_SERVER="unix:$dir/native"
  local _
  for _ in $(seq 1 200); do
    if pactl info >/dev/null 2>&1; then
      echo "test services: PulseAudio at $PULSE_SERVER"
      return 0
    fi
    if ! kill -0 "$TEST_SERVICES_PULSE_PID" 2>/dev/null; then
      break
    fi
    sleep 0.05
  done
  echo "test services: PulseAudio did not start" >&2
  cat "$dir/pulse.log" >&2 || true
  return 1
}

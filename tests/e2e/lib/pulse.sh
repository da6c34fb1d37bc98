# Shared by the end-to-end scripts that play through a PulseAudio server of their own: a null
# sink "vox" (48000 Hz) as the default, with its runtime folder, cookie and state under the
# script's folder, so a test neither reaches nor disturbs another server.
#   pulse_start FOLDER   starts the server (false with its log when it does not answer)
#   pulse_stop           ends it and waits until it is gone
#   poll SECONDS CMD...  retries every 50 ms until the command succeeds or time runs out
#   file_size PATH, grown_past PATH BYTES

poll() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}
file_size() { stat -c %s "$1" 2>/dev/null || echo 0; }
grown_past() { [ "$(file_size "$1")" -gt "$2" ]; }

pulse_start() {
  export XDG_RUNTIME_DIR=$1/runtime HOME=$1/home
  mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset PULSE_SERVER PULSE_SINK SDL_AUDIODRIVER
  PULSE_LOG=$1/pa.log
  pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
    --log-target=file:"$PULSE_LOG" \
    --load=module-native-protocol-unix --load="module-null-sink sink_name=vox rate=48000" \
    --load=module-always-sink || true
  if ! poll 10 pactl info >/dev/null 2>&1; then
    echo "the PulseAudio server did not answer within 10 s"
    sed 's/^/  | /' "$PULSE_LOG" | tail -20
    return 1
  fi
  pactl set-default-sink vox
}

# The server is no child of the script: it is gone when its pid no longer answers. Until then
# it may still write its log and runtime files, and the folder cannot be removed.
pulse_stop() {
  local pid i
  pid=$(cat "$XDG_RUNTIME_DIR/pulse/pid" 2>/dev/null) || return 0
  kill "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 200; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.05
  done
}

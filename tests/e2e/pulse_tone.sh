#!/usr/bin/env bash
# End to end through a real sound server: tone_demo plays its 1 kHz timer-interrupt tone with
# audio=sdl into a PulseAudio server of our own (a null sink, no sound card needed) while
# parec records the sink's monitor; the recording must hold about two seconds of a 1 kHz tone
# at a sensible level. Usage: pulse_tone.sh BUILD_DIR
set -euo pipefail

build=${1:-build}
skip() { echo "pulse_tone: skipped: $*"; exit 77; }
for tool in pulseaudio pactl parec od awk; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
demo=""
for candidate in "$build/tools/tone_demo" "$build/tone_demo"; do
  [ -x "$candidate" ] && demo=$candidate && break
done
[ -n "$demo" ] || { echo "pulse_tone: no tone_demo in $build" >&2; exit 1; }

work=$(mktemp -d)
# A server of our own: its socket, pid file and cookie live in the work folder, so the test
# neither reaches nor disturbs another server.
export XDG_RUNTIME_DIR=$work/run HOME=$work/home
mkdir -m 700 "$XDG_RUNTIME_DIR" "$HOME"
unset PULSE_SERVER PULSE_SINK SDL_AUDIODRIVER VOXTANE_MACHINE
recorder=""
cleanup() {
  set +e
  if [ -n "$recorder" ]; then kill "$recorder" 2>/dev/null; wait "$recorder" 2>/dev/null; fi
  if [ -f "$XDG_RUNTIME_DIR/pulse/pid" ]; then
    server=$(cat "$XDG_RUNTIME_DIR/pulse/pid")
    kill "$server" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
  --log-target=file:"$XDG_RUNTIME_DIR/pa.log" \
  --load=module-native-protocol-unix --load="module-null-sink sink_name=vox rate=48000" \
  --load=module-always-sink
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null || { echo "pulse_tone: the sound server did not start" >&2; cat "$XDG_RUNTIME_DIR/pa.log" >&2; exit 1; }
pactl set-default-sink vox

parec -d vox.monitor --format=s16le --rate=48000 --channels=1 > "$work/rec.raw" &
recorder=$!
sleep 0.5
demo_code=0
VOXTANE_MACHINE="audio=sdl" "$demo" 2 > "$work/demo.out" 2> "$work/demo.err" || demo_code=$?
sleep 0.7  # parec buffers: let the tail of the tone arrive
kill "$recorder"; wait "$recorder" 2>/dev/null || true
recorder=""

fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1" >&2; fail=1; fi; }
said=$(cat "$work/demo.out")
check "the demo ended with code 0 (${demo_code})" '[ "$demo_code" -eq 0 ]'
check "the demo played through SDL's PulseAudio driver ($said)" '[[ "$said" == *"through sdl (pulseaudio)"* ]]'
check "the BIOS tick kept coming ($said)" '[[ "$said" =~ ,\ (3[5-7])\ BIOS\ ticks ]]'
check "nothing on standard error" '[ ! -s "$work/demo.err" ] || { cat "$work/demo.err" >&2; false; }'

# The tone: where it starts and ends, its level, and how much of it is the 1001 Hz fundamental
# (a square wave puts 81% of its power there; another pitch puts next to nothing), taken in
# blocks of 0.1 s so that one dropout costs one block, not the whole measure.
read -r seconds rms fundamental <<<"$(od -An -v -t d2 -w2 "$work/rec.raw" | awk '
  { x[n++] = $1 / 32768 }
  END {
    rate = 48000; block = rate / 10; first = -1; last = -1
    for (i = 0; i < n; i++) if (x[i] > 0.05 || x[i] < -0.05) { if (first < 0) first = i; last = i }
    if (first < 0) { print 0, 0, 0; exit }
    w = 2 * 3.14159265358979 * 1193180 / (149 * 8) / rate
    power = 0; share = 0; blocks = 0
    for (a = first + block; a + block <= last - block; a += block) {   # the steady part
      s = 0; c = 0; p = 0
      for (i = a; i < a + block; i++) { s += x[i] * sin(w * i); c += x[i] * cos(w * i); p += x[i] * x[i] }
      power += p; blocks++
      if (p > 0) share += 2 * (s * s + c * c) / (block * p)
    }
    if (blocks == 0) { print (last - first) / rate, 0, 0; exit }
    printf "%.3f %.3f %.3f\n", (last - first) / rate, sqrt(power / (blocks * block)), share / blocks
  }')"
check "about two seconds of tone (${seconds} s)" 'awk "BEGIN { exit !($seconds > 1.85 && $seconds < 2.15) }"'
check "a sensible level (RMS ${rms})" 'awk "BEGIN { exit !($rms > 0.15 && $rms < 0.9) }"'
check "the power is at 1 kHz (${fundamental} of it at 1001 Hz)" 'awk "BEGIN { exit !($fundamental > 0.6) }"'
exit $fail

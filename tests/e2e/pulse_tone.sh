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
source "$(dirname "${BASH_SOURCE[0]}")/lib/pulse.sh"
unset VOXTANE_MACHINE
recorder=""
cleanup() {
  set +e
  if [ -n "$recorder" ]; then kill "$recorder" 2>/dev/null; wait "$recorder" 2>/dev/null; fi
  pulse_stop  # gone before its folder goes
  rm -rf "$work"
}
trap cleanup EXIT

pulse_start "$work" || { echo "pulse_tone: no sound server" >&2; exit 1; }

parec -d vox.monitor --format=s16le --rate=48000 --channels=1 > "$work/rec.raw" &
recorder=$!
poll 10 grown_past "$work/rec.raw" 0 || { echo "pulse_tone: parec recorded nothing within 10 s" >&2; exit 1; }
demo_code=0
VOXTANE_MACHINE="audio=sdl" timeout 60 "$demo" 2 > "$work/demo.out" 2> "$work/demo.err" || demo_code=$?
# parec buffers: the tail of the tone is in once half a second more has reached the file.
poll 10 grown_past "$work/rec.raw" $(($(file_size "$work/rec.raw") + 96000)) ||
  echo "pulse_tone: WARN: parec recorded nothing more after the demo ended" >&2
kill "$recorder"; wait "$recorder" 2>/dev/null || true
recorder=""

fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1" >&2; fail=1; fi; }
said=$(cat "$work/demo.out")
check "the demo ended with code 0 (${demo_code})" '[ "$demo_code" -eq 0 ]'
check "the demo played through SDL's PulseAudio driver ($said)" '[[ "$said" == *"through sdl (pulseaudio)"* ]]'
check "the BIOS tick kept coming ($said)" '[[ "$said" =~ ,\ (3[5-7])\ BIOS\ ticks ]]'
check "nothing on standard error" '[ ! -s "$work/demo.err" ] || { cat "$work/demo.err" >&2; false; }'

# The tone: how long it sounds, its level, and how much of it is the 1001 Hz fundamental (a
# square wave puts 81% of its power there; another pitch puts next to nothing). A loaded
# machine may let the stream run dry for a moment: the server then plays silence and the rest
# of the tone comes later, whole. So the length counts the 10 ms blocks that sound, and the
# fundamental is the median over 0.1 s blocks, which a few broken blocks do not move.
read -r seconds rms fundamental <<<"$(od -An -v -t d2 -w2 "$work/rec.raw" | awk '
  { x[n++] = $1 / 32768 }
  END {
    rate = 48000; block = rate / 10; short = rate / 100
    sounding = 0; first = -1; last = -1
    for (a = 0; a + short <= n; a += short) {
      p = 0
      for (i = a; i < a + short; i++) p += x[i] * x[i]
      if (sqrt(p / short) > 0.05) { sounding++; if (first < 0) first = a; last = a + short }
    }
    if (first < 0) { print 0, 0, 0; exit }
    w = 2 * 3.14159265358979 * 1193180 / (149 * 8) / rate
    power = 0; blocks = 0
    for (a = first + block; a + block <= last - block; a += block) {   # inside the tone
      s = 0; c = 0; p = 0
      for (i = a; i < a + block; i++) { s += x[i] * sin(w * i); c += x[i] * cos(w * i); p += x[i] * x[i] }
      if (p / block < 0.05 * 0.05) continue   # a block the stream left silent
      power += p; share[blocks++] = 2 * (s * s + c * c) / (block * p)
    }
    if (blocks == 0) { print sounding * short / rate, 0, 0; exit }
    for (i = 1; i < blocks; i++) { v = share[i]; for (j = i - 1; j >= 0 && share[j] > v; j--) share[j + 1] = share[j]; share[j + 1] = v }
    median = blocks % 2 ? share[(blocks - 1) / 2] : (share[blocks / 2 - 1] + share[blocks / 2]) / 2
    printf "%.3f %.3f %.3f\n", sounding * short / rate, sqrt(power / (blocks * block)), median
  }')"
check "about two seconds of tone sounding (${seconds} s)" 'awk "BEGIN { exit !($seconds > 1.85 && $seconds < 2.15) }"'
check "a sensible level (RMS ${rms})" 'awk "BEGIN { exit !($rms > 0.15 && $rms < 0.9) }"'
check "the power is at 1 kHz (${fundamental} of it at 1001 Hz)" 'awk "BEGIN { exit !($fundamental > 0.6) }"'
exit $fail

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

# The tone: how long it sounds, its level, and its period. A loaded machine may let the stream
# run dry now and then: the server plays silence there and the rest of the tone comes later,
# whole. So the length is the tone's energy over the power of a steady 10 ms block (silence
# adds none), the level that power, and the period the median distance between rising zero
# crossings near their median (a gap spoils one distance, which is left out). Gaps are counted and reported.
read -r seconds rms period gaps <<<"$(od -An -v -t d2 -w2 "$work/rec.raw" | awk '
  { x[n++] = $1 / 32768 }
  END {
    rate = 48000; short = rate / 100; energy = 0; blocks = 0; gaps = 0; inside = 0
    for (a = 0; a + short <= n; a += short) {
      p = 0
      for (i = a; i < a + short; i++) p += x[i] * x[i]
      energy += p
      if (sqrt(p / short) > 0.05) { power[blocks++] = p / short; if (inside == 2) gaps++; inside = 1 }
      else if (inside) inside = 2
    }
    if (blocks == 0) { print 0, 0, 0, 0; exit }
    for (i = 1; i < blocks; i++) { v = power[i]; for (j = i - 1; j >= 0 && power[j] > v; j--) power[j + 1] = power[j]; power[j + 1] = v }
    steady = power[int(blocks / 2)]
    crossings = 0; last = -1
    for (i = 1; i < n; i++) if (x[i - 1] < 0 && x[i] >= 0 && x[i - 1] < -0.05) {
      if (last >= 0 && i - last < rate / 100) distance[crossings++] = i - last
      last = i
    }
    for (i = 1; i < crossings; i++) { v = distance[i]; for (j = i - 1; j >= 0 && distance[j] > v; j--) distance[j + 1] = distance[j]; distance[j + 1] = v }
    median = crossings ? distance[int(crossings / 2)] : 0; sum = 0; kept = 0
    for (i = 0; i < crossings; i++) if (distance[i] > 0.85 * median && distance[i] < 1.15 * median) { sum += distance[i]; kept++ }
    printf "%.3f %.3f %.4f %d\n", energy / steady / rate, sqrt(steady), kept ? sum / kept / rate * 1000 : 0, gaps
  }')"
[ "${gaps:-0}" -eq 0 ] || echo "WARN: the stream ran dry ${gaps} times (a loaded machine)"
check "about two seconds of tone (${seconds} s of its energy)" 'awk "BEGIN { exit !($seconds > 1.85 && $seconds < 2.15) }"'
check "a sensible level (RMS ${rms})" 'awk "BEGIN { exit !($rms > 0.15 && $rms < 0.9) }"'
check "a 1001 Hz tone (a period of ${period} ms)" 'awk "BEGIN { exit !($period > 0.994 && $period < 1.004) }"'
exit $fail

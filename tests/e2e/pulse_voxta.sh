#!/usr/bin/env bash
# voxta through a real sound server: a PulseAudio server of our own with a null sink, voxta
# playing build/demo.wav on the COVOX through SDL in real time, parec recording the sink's
# monitor. The recording must hold the file's sound: both brought to 8000 Hz, tenth-of-a-second
# windows of the file are found in the recording at their best lag (normalised
# cross-correlation), and the best must pass 0.8. Windows under 0.9 mean dropouts in the
# stream (each delays what follows); they are reported with a WARN line.
# Skipped (exit 77) when a tool it needs is not installed.
set -euo pipefail
build=${1:?usage: pulse_voxta.sh BUILD_DIR}
voxta=$build/voxta
demo=$build/demo.wav

for tool in pulseaudio pactl parec sox python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/setup installs it)"
    exit 77
  fi
done
[ -x "$voxta" ] && [ -f "$demo" ] || { echo "FAIL: build $voxta and $demo first"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/voxtane-pulse.XXXXXX")
source "$(dirname "${BASH_SOURCE[0]}")/lib/pulse.sh"
recorder=
cleanup() {
  set +e
  if [ -n "$recorder" ]; then kill "$recorder" 2>/dev/null; wait "$recorder" 2>/dev/null; fi
  pulse_stop  # gone before its folder goes
  rm -rf "$work"
}
trap cleanup EXIT

pulse_start "$work" || { echo "FAIL: no sound server"; exit 1; }

parec -d vox.monitor --format=s16le --rate=48000 --channels=1 >"$work/rec.raw" &
recorder=$!
poll 10 grown_past "$work/rec.raw" 0 || { echo "FAIL: parec recorded nothing within 10 s"; exit 1; }

code=0
VOXTANE_MACHINE="audio=sdl keys=4:Esc" timeout 60 "$voxta" "$demo" /1 </dev/null >"$work/voxta.out" 2>"$work/voxta.err" || code=$?
if [ "$code" -ne 0 ]; then
  echo "FAIL: voxta ended with code $code"
  sed 's/^/  | /' "$work/voxta.err" | tail -20
  exit 1
fi
if grep -q '^audio:' "$work/voxta.err"; then
  echo "FAIL: voxta played silently:"
  grep '^audio:' "$work/voxta.err" | sed 's/^/  | /'
  exit 1
fi
# parec buffers: let half a second more reach the file before stopping it.
poll 10 grown_past "$work/rec.raw" $(($(file_size "$work/rec.raw") + 96000)) ||
  echo "WARN: parec recorded nothing more after voxta ended"
kill "$recorder"
wait "$recorder" 2>/dev/null || true
recorder=

# The COVOX at the default timer rate plays Step / 256 x 1193180 / 75 bytes a second, a little
# slower than the file's 11025 Hz: the reference is resampled from that rate.
played_hz=$(python3 -c "import math; s = int(math.floor(11025 / 15909 * 255 + 0.5)); print(s / 256 * 1193180 / 75)")
tail -c +45 "$demo" >"$work/demo.u8"
sox -t raw -r "$played_hz" -e unsigned -b 8 -c 1 "$work/demo.u8" -r 8000 -b 16 -e signed -t raw "$work/ref.s16"
sox -t raw -r 48000 -e signed -b 16 -c 1 "$work/rec.raw" -r 8000 -b 16 -e signed -t raw "$work/rec.s16"

python3 - "$work/ref.s16" "$work/rec.s16" <<'PY'
import array, math, statistics, sys

def load(path):
    a = array.array('h')
    with open(path, 'rb') as f:
        a.frombytes(f.read())
    if sys.byteorder == 'big':
        a.byteswap()
    return [v / 32768.0 for v in a]

def correlation(x, y):
    n = len(x)
    mx, my = sum(x) / n, sum(y) / n
    sxy = sum((a - mx) * (b - my) for a, b in zip(x, y))
    sxx = sum((a - mx) ** 2 for a in x)
    syy = sum((b - my) ** 2 for b in y)
    return sxy / math.sqrt(sxx * syy) if sxx > 0 and syy > 0 else 0.0

def best_lag(segment, rec, lags, every=1):
    return max(lags, key=lambda lag: correlation(segment[::every], rec[lag:lag + len(segment):every]))

ref, rec = load(sys.argv[1]), load(sys.argv[2])
rate = 8000
window = rate // 2
print('recording: %.2f s, peak %.3f' % (len(rec) / rate, max((abs(v) for v in rec), default=0)))

# Where the file starts in the recording: its first half second after 0.25 s (the sound
# starts there), every 8th sample and lag first, then every lag around the best.
first = ref[rate // 4:rate // 4 + window]
last = len(rec) - window
if last <= 0:
    sys.exit('FAIL: the recording is shorter than half a second')
coarse = best_lag(first, rec, range(0, last, 8), 8)
start = best_lag(first, rec, range(max(0, coarse - 12), min(last, coarse + 13))) - rate // 4
print('the file starts %.4f s into the recording' % (start / rate))

# Then tenth-of-a-second windows of the played part (voxta plays from about 0.17 s to the Esc
# at 4 s: 3.8 s of the file), each at its own best lag near the one before, so that a dropout
# in the stream (which delays all that follows) costs the window it falls in, not the rest of
# the file: a loaded machine may let the stream run dry many times.
window = rate // 10
results, delays = [], []
expected = start + rate // 4  # where the first window should lie in the recording
for at in range(rate // 4, int(3.5 * rate) - window, window):
    piece = ref[at:at + window]
    lags = range(max(0, expected - rate // 20), min(len(rec) - window, expected + rate // 20) + 1)
    if not lags:
        break
    found = best_lag(piece, rec, lags)
    results.append(correlation(piece, rec[found:found + window]))
    delays.append((found - start - at) / rate * 1000)
    expected = found + window
    if results[-1] < 0.9:
        print('file %.2f s: correlation %.3f, %+.1f ms behind' % (at / rate, results[-1], delays[-1]))
best = max(results, default=0.0)
glitched = sum(1 for r in results if r < 0.9)
print('best correlation %.3f, median %.3f over %d windows' % (best, statistics.median(results), len(results)))
if glitched:
    print('WARN: %d of %d windows under 0.9: the stream dropped out (it fell %.1f ms behind)' % (
        glitched, len(results), delays[-1]))
if best < 0.8:
    print('FAIL: the recording does not hold the file (best correlation %.3f < 0.8)' % best)
    sys.exit(1)
print('1 passed, 0 failed')
PY

#!/usr/bin/env bash
# Measuring helpers for the whole-program tests, sourced by the other scripts here:
#   wav_tools_init BUILD_DIR   a temporary folder ($WORK, removed at exit), $VOXTA, measure.py
#   render NAME "SETTINGS" ARGS...
#                              runs voxta on the fast clock into $WORK/NAME.wav (keys from
#                              SETTINGS, no standard input); fails unless it ends with code 0
#   measure CMD ARGS...        the analyser below (lengths, onsets, pitch, levels, tones)
#   expect_near WHAT GOT WANT TOLERANCE   one check, printed; a miss counts as a failure
#   check_done                 the summary line; exits 1 after any failure
#   tick_seconds RATE, bytes_per_second SPEED RATE, play_seconds ...   the engine's timing
# Run on its own (ctest does), it checks the analyser against tones that sox makes.
set -euo pipefail

wav_tools_init() {
  local build=${1:?usage: script BUILD_DIR}
  VOXTA=$build/voxta
  DEMO_VOC=$build/demo.voc
  DEMO_WAV=$build/demo.wav
  [ -x "$VOXTA" ] || { echo "FAIL: no program at $VOXTA (build it first)"; exit 1; }
  command -v sox >/dev/null || { echo "SKIP: sox is needed for measuring (scripts/setup installs it)"; exit 77; }
  command -v python3 >/dev/null || { echo "SKIP: python3 is needed for measuring"; exit 77; }
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/voxtane-play.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
  FAILURES=0
  CHECKS=0
  write_measure_py > "$WORK/measure.py"
}

# The fast clock renders a whole run in a fraction of a second. Every run gets a safety Esc
# long after its expected end, so that a sample that never ends fails instead of hanging.
render() {
  local name=$1 settings=$2
  shift 2
  local code=0
  # A run that never ends fills the disk at 96 kB of WAV per emulated second: the file size is
  # capped (40 MB, about seven minutes) and so is the time.
  (ulimit -f 40000
   VOXTANE_MACHINE="clock=fast audio=wav:$WORK/$name.wav $settings" \
     exec timeout 30 "$VOXTA" "$@" </dev/null >"$WORK/$name.out" 2>"$WORK/$name.err") || code=$?
  if [ "$code" -ne 0 ]; then
    local why=""
    [ "$code" -ne 124 ] || why=" (still running after 30 s: it did not end)"
    [ "$code" -ne 153 ] || why=" (over 40 MB of WAV: it did not end)"
    rm -f "$WORK/$name.wav"
    echo "FAIL: voxta $* ($settings) ended with code $code$why"
    sed 's/^/  | /' "$WORK/$name.err" | tail -20
    exit 1
  fi
}

measure() { python3 "$WORK/measure.py" "$@"; }

expect_near() {
  local what=$1 got=$2 want=$3 tolerance=$4
  CHECKS=$((CHECKS + 1))
  if python3 -c "import sys; sys.exit(0 if abs($got - ($want)) <= $tolerance else 1)"; then
    printf 'ok   %-58s %s (want %s +- %s)\n' "$what" "$got" "$want" "$tolerance"
  else
    printf 'FAIL %-58s %s (want %s +- %s)\n' "$what" "$got" "$want" "$tolerance"
    FAILURES=$((FAILURES + 1))
  fi
}

expect_true() {
  local what=$1 condition=$2
  CHECKS=$((CHECKS + 1))
  if python3 -c "import sys; sys.exit(0 if ($condition) else 1)"; then
    printf 'ok   %-58s %s\n' "$what" "$condition"
  else
    printf 'FAIL %-58s %s\n' "$what" "$condition"
    FAILURES=$((FAILURES + 1))
  fi
}

check_done() {
  echo "$((CHECKS - FAILURES)) passed, $FAILURES failed"
  [ "$FAILURES" -eq 0 ] || exit 1
}

# The engine's timing: the PIT runs at 1193180 Hz, the divisor is 1193180 div the timer rate,
# Step = round(Speed / TimerRate x 255), and a tick plays Step / 256 bytes.
tick_seconds() { measure timing tick "$@"; }
bytes_per_second() { measure timing rate "$@"; }
play_seconds() { measure timing play "$@"; }

write_measure_py() {
  cat <<'PY'
import array, io, math, subprocess, sys, wave

PIT_HZ = 1193180

def divisor(rate):
    return PIT_HZ // rate

def step(speed, rate):
    # rounding half away from zero, the low 16 bits kept
    return int(math.floor(speed / rate * 255.0 + 0.5)) & 0xFFFF

def bytes_per_second(speed, rate):
    return step(speed, rate) / 256.0 * PIT_HZ / divisor(rate)

def pass_ticks(length, stp, fraction):
    """Ticks of one pass over a sample of `length` bytes, the block walk of the transport:
    a block ends on the tick whose offset reaches its limit - 6; the last ends the pass."""
    ticks = 0
    base = 0
    while True:
        limit = min(max(length - base, 6), 65535)
        offset = 0
        while True:
            t = fraction + stp
            fraction = t & 0xFF
            offset = (offset + (t >> 8)) & 0xFFFF
            ticks += 1
            if offset >= limit - 6:
                break
        base += 65536
        if base >= length:
            return ticks, fraction

def play_ticks(length, speed, rate, passes):
    fraction, total = 0, 0
    for _ in range(passes):
        ticks, fraction = pass_ticks(length, step(speed, rate), fraction)
        total += ticks
    return total

def load(path, t0=None, t1=None, lowpass_hz=None):
    if lowpass_hz:
        data = subprocess.run(['sox', '-V1', path, '-t', 'wav', '-', 'vol', '0.5', 'sinc', '-%d' % lowpass_hz],
                              check=True, stdout=subprocess.PIPE).stdout
        w = wave.open(io.BytesIO(data))
    else:
        w = wave.open(path)
    rate, frames = w.getframerate(), w.getnframes()
    if w.getsampwidth() != 2 or w.getnchannels() != 1:
        sys.exit('%s: want 16-bit mono' % path)
    first = 0 if t0 is None else max(0, int(round(t0 * rate)))
    last = frames if t1 is None else min(frames, int(round(t1 * rate)))
    w.setpos(first)
    samples = array.array('h', w.readframes(max(0, last - first)))
    if sys.byteorder == 'big':
        samples.byteswap()
    return rate, first, [s / 32768.0 for s in samples]

def centred(x):
    mean = sum(x) / len(x) if x else 0.0
    return [v - mean for v in x]

def rms(x):
    x = centred(x)
    return math.sqrt(sum(v * v for v in x) / len(x)) if x else 0.0

def frequency(x, rate):
    """Mean frequency from the rising zero crossings (interpolated), with hysteresis."""
    x = centred(x)
    peak = max((abs(v) for v in x), default=0.0)
    if peak == 0.0:
        return 0.0
    h = 0.25 * peak
    armed, times = False, []
    for i in range(1, len(x)):
        if x[i] < -h:
            armed = True
        elif armed and x[i - 1] < 0.0 <= x[i]:
            times.append(i - 1 + (-x[i - 1]) / (x[i] - x[i - 1]))
            armed = False
    if len(times) < 3:
        return 0.0
    return (len(times) - 1) * rate / (times[-1] - times[0])

def tone(x, rate, hz):
    """Amplitude of the component at `hz`, Hann-windowed (peak of a sine = its amplitude)."""
    n = len(x)
    if n < 2:
        return 0.0
    w = [0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1)) for i in range(n)]
    c = math.cos(2 * math.pi * hz / rate)
    s = math.sin(2 * math.pi * hz / rate)
    re, im, cr, ci = 0.0, 0.0, 1.0, 0.0
    for i in range(n):
        v = x[i] * w[i]
        re += v * cr
        im -= v * ci
        cr, ci = cr * c - ci * s, cr * s + ci * c
    return 2.0 * math.hypot(re, im) / sum(w)

def onset(path, fraction=0.1):
    """Seconds to the first frame whose level passes `fraction` of the peak."""
    rate, _, x = load(path)
    peak = max((abs(v) for v in x), default=0.0)
    for i, v in enumerate(x):
        if peak > 0 and abs(v) >= fraction * peak:
            return i / rate
    return float('nan')

def main(argv):
    cmd, args = argv[1], argv[2:]
    if cmd == 'timing':
        what = args[0]
        if what == 'tick':                       # RATE
            print('%.9f' % (divisor(int(args[1])) / PIT_HZ))
        elif what == 'rate':                     # SPEED RATE
            print('%.6f' % bytes_per_second(int(args[1]), int(args[2])))
        elif what == 'step':                     # SPEED RATE
            print(step(int(args[1]), int(args[2])))
        elif what == 'play':                     # LENGTH SPEED RATE PASSES
            length, speed, rate, passes = map(int, args[1:5])
            print('%.9f' % (play_ticks(length, speed, rate, passes) * divisor(rate) / PIT_HZ))
        else:
            sys.exit('timing: tick, rate, step or play')
    elif cmd == 'voc':                           # VOC: sound bytes from the first sound block on, rate, passes
        data = open(args[0], 'rb').read()
        at, passes = data[20] | data[21] << 8, 1
        while data[at] != 1:
            kind, length = data[at], data[at + 1] | data[at + 2] << 8 | data[at + 3] << 16
            if kind == 6:
                count = data[at + 4] | data[at + 5] << 8
                passes = 0 if count == 0xFFFF else count + 1
            at += 4 + length
        time_constant = data[at + 4]
        print(len(data) - (at + 6), int(math.floor(1000000 / (256 - time_constant) + 0.5)), passes)
    elif cmd == 'length':                        # WAV
        w = wave.open(args[0])
        print('%.6f' % (w.getnframes() / w.getframerate()))
    elif cmd == 'onset':                         # WAV
        print('%.6f' % onset(args[0]))
    elif cmd == 'played':                        # WAV [START]: from the first sound (or START) to the end
        w = wave.open(args[0])
        start = float(args[1]) if len(args) > 1 else onset(args[0])
        print('%.6f' % (w.getnframes() / w.getframerate() - start))
    elif cmd == 'freq':                          # WAV T0 T1 [LOWPASS_HZ]
        lp = int(args[3]) if len(args) > 3 else None
        rate, _, x = load(args[0], float(args[1]), float(args[2]), lp)
        print('%.3f' % frequency(x, rate))
    elif cmd == 'rms':                           # WAV T0 T1
        rate, _, x = load(args[0], float(args[1]), float(args[2]))
        print('%.6f' % rms(x))
    elif cmd == 'tone':                          # WAV T0 T1 HZ
        rate, _, x = load(args[0], float(args[1]), float(args[2]))
        print('%.6f' % tone(x, rate, float(args[3])))
    else:
        sys.exit('unknown command ' + cmd)

main(sys.argv)
PY
}

# Sample files of our own, 8-bit unsigned: make_sample KIND PATH BYTES [ARGS]
#   square PERIOD          a square wave of PERIOD bytes, levels 20h and E0h
#   sine PERIOD            a sine of PERIOD bytes (a fraction allowed), amplitude 100, from its
#                          peak on (a first byte of 80h would not be heard, hiding the start)
#   chirp C0 C1            a sine whose frequency runs from C0 to C1 cycles per byte (from its peak)
#   wave RATE PERIOD       a RIFF/WAVE file at RATE Hz holding a sine of PERIOD samples
make_sample() {
  python3 - "$@" <<'PY'
import math, struct, sys
kind, path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
a = sys.argv[4:]
def level(v):
    return max(0, min(255, int(round(128 + v))))
if kind == 'square':
    period = int(a[0])
    data = bytes(0xE0 if (i % period) < period // 2 else 0x20 for i in range(count))
elif kind in ('sine', 'wave'):
    period = float(a[-1])
    data = bytes(level(100 * math.cos(2 * math.pi * i / period)) for i in range(count))
elif kind == 'chirp':
    c0, c1 = float(a[0]), float(a[1])
    data = bytes(level(100 * math.cos(2 * math.pi * (c0 * i + (c1 - c0) * i * i / (2 * count))))
                 for i in range(count))
else:
    sys.exit('make_sample: unknown kind ' + kind)
if kind == 'wave':
    rate = int(a[0])
    header = b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' + struct.pack(
        '<IHHIIHH', 16, 1, 1, rate, rate, 1, 8) + b'data' + struct.pack('<I', len(data))
    data = header + data
open(path, 'wb').write(data)
PY
}

# Run directly: the analyser measures what sox makes.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  wav_tools_init "$1"
  sox -n -r 48000 -b 16 -c 1 "$WORK/sine.wav" synth 2 sine 1000 vol 0.5
  sox -n -r 48000 -b 16 -c 1 "$WORK/square.wav" synth 1 square 440 vol 0.3
  sox -n -r 48000 -b 16 -c 1 "$WORK/late.wav" synth 0.75 sine 500 vol 0.5 pad 0.25 0
  expect_near "length of a 2 s sine" "$(measure length "$WORK/sine.wav")" 2 0.0001
  expect_near "frequency of a 1000 Hz sine" "$(measure freq "$WORK/sine.wav" 0.5 1.5)" 1000 0.05
  expect_near "frequency of a 440 Hz square" "$(measure freq "$WORK/square.wav" 0.1 0.9)" 440 0.05
  expect_near "level of the 1000 Hz sine (amplitude 0.5)" "$(measure tone "$WORK/sine.wav" 0.5 1.5 1000)" 0.5 0.005
  expect_near "no 3000 Hz in the sine" "$(measure tone "$WORK/sine.wav" 0.5 1.5 3000)" 0 0.001
  expect_near "rms of the sine" "$(measure rms "$WORK/sine.wav" 0.5 1.5)" "0.5 / 2 ** 0.5" 0.002
  expect_near "onset of a tone after 0.25 s of silence" "$(measure onset "$WORK/late.wav")" 0.25 0.001
  expect_near "played part of it" "$(measure played "$WORK/late.wav")" 0.75 0.001
  # The engine's timing from the worked examples: 8007 Hz at 15909 Hz steps 128, 44100 steps 707.
  expect_near "step for 8007 Hz at 15909 Hz" "$(measure timing step 8007 15909)" 128 0
  expect_near "step for 44100 Hz at 15909 Hz" "$(measure timing step 44100 15909)" 707 0
  expect_near "step for 8007 Hz at 8007 Hz" "$(measure timing step 8007 8007)" 255 0
  expect_near "ticks of a 6-byte sample: one" "$(measure timing play 6 8007 15909 1)" "75 / 1193180" 1e-9
  check_done
fi

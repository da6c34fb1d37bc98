#!/usr/bin/env bash
# The keypad in voxtag's window follows the desktop's Num Lock, as in a terminal: with Num Lock
# on before the window opened (the PC's own starts off), keypad 7 is the digit 7, the mute
# device, not Home. Seen in the sound: a tone before the key, silence after it.
# On an X server of its own (Xvfb, no window manager). Key codes of Xvfb's keymap: 77 Num Lock,
# 79 keypad 7 (key codes, so that xdotool does not switch Num Lock itself to reach a symbol).
# Usage: voxtag_keypad.sh BUILD_DIR
set -euo pipefail

BUILD=$(cd "${1:?usage: voxtag_keypad.sh BUILD_DIR}" && pwd)
VOXTAG=$BUILD/voxtag
[[ -x $VOXTAG ]] || { echo "FAIL: voxtag is not built"; exit 1; }
for tool in Xvfb xdotool xdpyinfo python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done

source "$(dirname "${BASH_SOURCE[0]}")/lib/xwindow.sh"
start_x

# A tone of 60 s, raw at the default 8007 Hz.
python3 -c "
import math, sys
sys.stdout.buffer.write(bytes(int(128 + 100 * math.sin(2 * math.pi * 500 * i / 8007)) for i in range(8007 * 60)))
" >"$WORK/tone.raw"
wav_bytes() { stat -c %s "$WORK/keypad.wav" 2>/dev/null || echo 0; }
# Polls until the WAV holds SECONDS more of sound than it held at the call (10 s at most).
wav_grows() {  # SECONDS
  local from i
  from=$(wav_bytes)
  for ((i = 0; i < 200; i++)); do
    (( $(wav_bytes) - from >= $1 * 96000 )) && return 0
    sleep 0.05
  done
  kill -0 "$VPID" 2>/dev/null || fail "voxtag ended while playing"
  fail "the WAV stopped growing"
}
xdotool key 77
VOXTANE_MACHINE="audio=wav:$WORK/keypad.wav graphics=window" "$VOXTAG" "$WORK/tone.raw" </dev/null >"$WORK/out" 2>"$WORK/err" &
VPID=$!
find_window
xdotool windowfocus --sync "$WIN"
wav_grows 1
xdotool key 79
wav_grows 1
escape_ends "$WIN"
[[ $CODE == 0 ]] || fail "exit code $CODE after the keypad test"
# The tone before the key, silence in the last half second before the end.
read -r before after < <(python3 - "$WORK/keypad.wav" <<'PY'
import array, math, sys, wave
w = wave.open(sys.argv[1])
rate = w.getframerate()
frames = array.array("h", w.readframes(w.getnframes()))
def rms(part):
    return math.sqrt(sum(x * x for x in part) / max(len(part), 1))
print(int(rms(frames[rate // 2 : rate])), int(rms(frames[-rate // 2 :])))
PY
)
(( before > 2000 )) || fail "no tone before the keypad key (RMS $before)"
(( after < 200 )) || fail "keypad 7 with the desktop's Num Lock on did not mute (RMS $after at the end)"

echo "PASS"

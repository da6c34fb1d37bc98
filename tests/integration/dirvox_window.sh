#!/usr/bin/env bash
# Whole dirvox runs on the fast clock: the mouse (keys= clicks) pauses, resumes and ends only
# with /M, the window over a real two-panel screen (made with mc) goes at the end and leaves
# that screen as it was (after a shell too), and a heap too small for the window is run-time
# error 203.
source "$(dirname "$0")/wav_tools.sh"
wav_tools_init "$1"
VOXTA=$1/dirvox
PANELS=$(dirname "$0")/../data/mc_two_panels.bin
[ -x "$VOXTA" ] || { echo "FAIL: no program at $VOXTA"; exit 1; }

rate8000=$(bytes_per_second 8000 15909)
tone8000=$(python3 -c "print($rate8000 / 8)")
make_sample square "$WORK/square20k.raw" 20000 8

# --- Left clicks at 1 s and 2 s: silence between them with /M, none without.
render click "keys=1:Click1@40,10,2:Click1,10:Esc" "$WORK/square20k.raw" /S8000 /R1 /1 /M
playing=$(measure tone "$WORK/click.wav" 0.4 0.95 "$tone8000")
paused=$(measure tone "$WORK/click.wav" 1.1 1.95 "$tone8000")
resumed=$(measure tone "$WORK/click.wav" 2.1 2.6 "$tone8000")
expect_true "click: the tone plays before the first click" "$playing > 0.1"
expect_true "click: under 1% of it between the clicks" "$paused < 0.01 * $playing"
expect_near "click: the same level after the second click" "$resumed" "$playing" "0.05 * $playing"
render noclick "keys=1:Click1@40,10,2:Click1,10:Esc" "$WORK/square20k.raw" /S8000 /R1 /1
expect_near "no /M: a click changes nothing" "$(measure tone "$WORK/noclick.wav" 1.1 1.95 "$tone8000")" \
  "$playing" "0.05 * $playing"
# Both buttons together, then the middle one: nothing; the right one alone ends at 3 s.
render right "keys=1:Press1,1:Press2,1.5:Release1,1.5:Release2,2:Click3,3:Click2,10:Esc" \
  "$WORK/square20k.raw" /S8000 /1 /M
end=$(python3 -c "print($(measure onset "$WORK/right.wav") + $(measure played "$WORK/right.wav"))")
expect_near "right click: ends the sample at 3 s" "$end" 3 0.05

# --- The screen under the window: what the program ends on is the screen it started on.
cells_text() {  # DUMP [FIRST_ROW LAST_ROW FIRST_COLUMN LAST_COLUMN]: the cells as lines
  python3 - "$@" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
r0, r1, c0, c1 = (int(x) for x in sys.argv[2:6]) if len(sys.argv) > 2 else (0, 24, 0, 79)
for r in range(r0, r1 + 1):
    line = bytes(d[(r * 80 + c) * 2] for c in range(c0, c1 + 1)).decode('cp437')
    print(line.rstrip() if c1 == 79 else line)
PY
}
snapshot_rows() {  # FILE FIRST_ROW LAST_ROW FIRST_COLUMN LAST_COLUMN (from 0)
  python3 - "$@" <<'PY'
import sys
lines = open(sys.argv[1], encoding='utf-8').read().split('\n')
r0, r1, c0, c1 = (int(x) for x in sys.argv[2:6])
for r in range(r0, r1 + 1):
    print((lines[r] if r < len(lines) else '').ljust(80)[c0:c1 + 1])
PY
}
render panels "screen=$PANELS snapshot=$WORK/panels.txt keys=1:Esc" "$WORK/square20k.raw" /M
CHECKS=$((CHECKS + 1))
if diff <(cells_text "$PANELS") <(sed 's/ *$//' "$WORK/panels.txt") >"$WORK/panels.diff"; then
  echo "ok   panels: the screen at the end is the mc screen it started on"
else
  echo "FAIL panels: the screen at the end differs from the one it started on:"
  sed 's/^/  | /' "$WORK/panels.diff" | head -20
  FAILURES=$((FAILURES + 1))
fi
# After a shell (/C runs one at the start) the screen was cleared; Esc still brings back the
# panels under the window (rows 4..15, columns 5..76), not the shell's screen.
COMSPEC=/bin/sh render shell "screen=$PANELS snapshot=$WORK/shell.txt keys=1:Esc" "$WORK/square20k.raw" "/C=true"
CHECKS=$((CHECKS + 1))
if diff <(cells_text "$PANELS" 3 14 4 75) <(snapshot_rows "$WORK/shell.txt" 3 14 4 75) >"$WORK/shell.diff"; then
  echo "ok   shell: the panels are back under the window after a shell"
else
  echo "FAIL shell: the window's place after a shell:"
  sed 's/^/  | /' "$WORK/shell.diff" | head -20
  FAILURES=$((FAILURES + 1))
fi

# --- A heap too small for the window's saved cells: run-time error 203, one line.
code=0
VOXTANE_MACHINE="clock=fast audio=null memory=1500 keys=1:Esc" "$VOXTA" "$WORK/square20k.raw" \
  </dev/null >"$WORK/tiny.out" 2>"$WORK/tiny.err" || code=$?
expect_near "memory=1500: the exit code is 203" "$code" 203 0
CHECKS=$((CHECKS + 1))
if grep -qx "Voxta Run Error #203" "$WORK/tiny.err" "$WORK/tiny.out"; then
  echo "ok   memory=1500: the run-time error's line"
else
  echo "FAIL memory=1500: no line 'Voxta Run Error #203' in:"; cat "$WORK/tiny.out" "$WORK/tiny.err" | sed 's/^/  | /'
  FAILURES=$((FAILURES + 1))
fi
check_done

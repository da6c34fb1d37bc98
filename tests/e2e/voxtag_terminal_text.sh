#!/usr/bin/env bash
# voxtag's graphics screen drawn with symbols in tmux (no image protocol there), at 80x24 and
# 120x40, read back as a user reads it: every text of the screen is characters that say what
# the program drew (the memory line, the file name, the values after their labels, the credit
# and the version, the key hints), and the scope of a noisy sample leaves no column of its
# rows blank. On the fast clock, with the speed raised once and then paused, so the screen
# stands still; Esc then ends it with exit code 0.
# Usage: voxtag_terminal_text.sh BUILD_DIR
set -euo pipefail

BUILD=$(cd "${1:?usage: voxtag_terminal_text.sh BUILD_DIR}" && pwd)
VOXTAG=$BUILD/voxtag
[[ -x $VOXTAG ]] || { echo "FAIL: voxtag is not built"; exit 1; }
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }

SESSION=text
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"
LIB=$(cd "$(dirname "${BASH_SOURCE[0]}")/lib" && pwd)

# 100000 bytes of noise, the same every run.
python3 -c 'import random, sys; random.seed(24); sys.stdout.buffer.write(bytes(random.randrange(256) for _ in range(100000)))' \
  >"$WORK/noise.raw"
dos_name=NOISE.RAW  # as the program shows a name given without a folder

check() {  # CAPTURE COLUMNS ROWS: what the screen says, as text
  python3 - "$1" "$2" "$3" "$dos_name" <<'EOF'
import os, sys
sys.path.insert(0, os.environ["LIB"])
import cells
path, columns, rows, dos_name = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
screen = cells.parse(open(path, encoding="utf-8", errors="replace").read())
text = ["".join(c[0] for c in row) for row in screen]
words = [line.split() for line in text]
problems = []

def row_of(expected, after=-1):
    for i in range(after + 1, len(words)):
        if words[i] == expected:
            return i
    problems.append("no row reads %r (rows: %r)" % (" ".join(expected), [t.strip() for t in text]))
    return None

memory = row_of(["MemAvail:", "16777216", ",FileLen:", "100000"])
name = row_of(["FileName:", dos_name], memory or 0)
status = None
for i, w in enumerate(words):
    if w[:1] == ["Position:"]:
        status = i
        if len(w) != 9 or [w[2], w[3], w[5], w[6], w[8]] != [",", "Ratio:", "%,", "Speed:", "Hz"]:
            problems.append("the status line reads %r" % text[i].strip())
        elif not (w[1].isdigit() and w[4].isdigit()) or abs(int(w[4]) - int(w[1]) / 1000) > 0.5001:
            problems.append("position %s and ratio %s do not agree" % (w[1], w[4]))
        elif w[7] != "8107":
            problems.append("the speed reads %s, not 8007 Hz raised by one step" % w[7])
if status is None:
    problems.append("no status line")
credit = row_of("Voxtane, Free software by the Voxtane developers, MIT licence".split(), status or 0)
version = row_of(["ver.", "0.99.04(0.99.01)"], credit or 0)
keys = row_of("ESC HOME PgUp PgDn ENTER <- -> DownArrow D".split(), version or 0)
row_of("Exit Tape:Home Back Foreward Stop/Play Speed Def.Speed DosShell".split(), keys or 0)

# The scope: y 55 to 183 of the 480 rows, x 161 to 480 of 640, on the picture's cells (4:3 of
# cells twice as high as wide, centred). Each of its cell columns shows something in the rows
# below the status line.
width = round(rows * 20 * 4 / 3 / 10)
left = (columns - width) // 2
backgrounds = {}
for row in screen:
    for c in row:
        backgrounds[c[2]] = backgrounds.get(c[2], 0) + 1
background = max(backgrounds, key=backgrounds.get)
top, bottom = (status or 0) + 1, 183 * rows // 480
blank = [x for x in range(left + 161 * width // 640 + 1, left + 480 * width // 640)
         if not any(cells.shown(screen[y][x], background) for y in range(top, bottom + 1))]
if blank:
    problems.append("the scope's columns %r are blank in rows %d to %d" % (blank, top, bottom))
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
EOF
}
export LIB

for size in 80x24 120x40; do
  columns=${size%x*} rows=${size#*x}
  rm -f "$WORK/code"
  T new-session -d -s "$SESSION" -x "$columns" -y "$rows" -c "$WORK" \
    "env -u DISPLAY -u WAYLAND_DISPLAY VOXTANE_MACHINE='audio=null clock=fast memory=16777216 keys=0.2:Right,0.4:Enter' '$VOXTAG' noise.raw /R0; echo \$? > code; sleep 60"
  # Poll until the screen reads and stands still (the fast clock gets there in moments).
  ok=
  for ((i = 0; i < 100; i++)); do
    T capture-pane -p -e -N -t "$SESSION" >"$WORK/a"
    sleep 0.2
    T capture-pane -p -e -N -t "$SESSION" >"$WORK/b"
    if cmp -s "$WORK/a" "$WORK/b" && check "$WORK/b" "$columns" "$rows" >/dev/null; then ok=1; break; fi
  done
  [[ -n $ok ]] || { check "$WORK/b" "$columns" "$rows" || true; fail "at $size the screen does not read"; }
  T send-keys -t "$SESSION" Escape
  wait_file "$WORK/code"
  [[ $(cat "$WORK/code") == 0 ]] || fail "exit code $(cat "$WORK/code") at $size"
  T kill-session -t "$SESSION"
done
echo "PASS"

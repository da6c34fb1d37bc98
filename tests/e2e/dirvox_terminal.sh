#!/usr/bin/env bash
# dirvox as a person uses it in tmux. First bound in Midnight Commander as examples/mc.ext.ini
# says: Enter on a .voc opens the window, a left click pauses, a right click ends, and mc's
# panels come back. Then on its own over a pane's screen: the window over what the pane
# showed, and at the end (a right click, or SIGTERM with the window open) the pane exactly as
# it was, the terminal's settings as before and mouse tracking off.
# Usage: dirvox_terminal.sh BUILD_DIR
set -euo pipefail

BUILD=$(cd "${1:?usage: dirvox_terminal.sh BUILD_DIR}" && pwd)
DIRVOX=$BUILD/dirvox
EXAMPLES=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../examples" && pwd)
DATA=$(cd "$(dirname "${BASH_SOURCE[0]}")/../data" && pwd)
[[ -x $DIRVOX && -f $BUILD/demo.voc ]] || { echo "FAIL: dirvox or the demo sample is not built"; exit 1; }
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed"; exit 77; }
command -v mc >/dev/null || { echo "SKIP: mc is not installed"; exit 77; }

SESSION=dirvox
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

position() { screen | grep -F "Ratio:" | sed -E 's/^[^P]*Position:? *([0-9]*) *,.*/\1/'; }
shown() { [[ -n $(position) ]]; }
steady() { local a; a=$(position); sleep 0.3; [[ $(position) == "$a" ]]; }
moving() { local a; a=$(position); sleep 0.3; [[ $(position) != "$a" ]]; }
click() {  # BUTTON (0 left, 2 right) [press]: an SGR report at column 10, row 5
  T send-keys -t "$SESSION" -l $'\e[<'"$1"';10;5M'
  [[ ${2:-} == press ]] || { sleep 0.1; T send-keys -t "$SESSION" -l $'\e[<'"$1"';10;5m'; }
}
gone() { ! screen | grep -qF "Voxtane for Multimedia"; }

# --- In mc, with its own HOME: the system extension file with the example's section on top.
mkdir -p "$WORK/home/.config/mc" "$WORK/files"
cp "$BUILD/demo.voc" "$WORK/files/song.voc"
# The demo repeats endlessly here (/R0), so that it cannot end before the clicks come.
section=$(grep -v '^#' "$EXAMPLES/mc.ext.ini" | sed -E "s|^Open=dirvox (.*)$|Open=$DIRVOX \\1 /R0|")
grep -qF "Open=$DIRVOX %f /M /R0" <<<"$section" || fail "no Open=dirvox %f /M line in examples/mc.ext.ini"
python3 - "$section" "$WORK/home/.config/mc/mc.ext.ini" <<'PY'
import sys
text = open('/etc/mc/mc.ext.ini').read()
top = '[mc.ext.ini]\nVersion=4.0\n'
assert top in text, 'no [mc.ext.ini] section in /etc/mc/mc.ext.ini'
open(sys.argv[2], 'w').write(text.replace(top, top + sys.argv[1] + '\n', 1))
PY
T -f /dev/null new-session -d -s "$SESSION" -x 80 -y 25 -c "$WORK/files" \
  "env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME='$WORK/home' VOXTANE_MACHINE='audio=null' \
   mc -S double-lines --nosubshell '$WORK/files' '$WORK/files'; echo \$? > '$WORK/mc_code'; sleep 60"
wait_for "song.voc"
T send-keys -t "$SESSION" Down            # from /.. to song.voc
sleep 0.2
T send-keys -t "$SESSION" Enter
wait_for "Voxtane for Multimedia"
wait_for "Playing: "
wait_until shown || fail "no position shown in mc"
wait_pane '#{mouse_sgr_flag}' 1
click 0
wait_until steady || fail "a left click did not pause ($(position))"
b=$(position); sleep 0.5
[[ $(position) == "$b" ]] || fail "the position moved while paused ($b, $(position))"
click 0
wait_until moving || fail "a second left click did not resume"
click 2 press                             # the program ends at the press
wait_until gone || fail "a right click did not end dirvox"
wait_for "song.voc"
screen | grep -qF "Name" || fail "mc's panels did not come back"
T send-keys -t "$SESSION" F10
wait_file "$WORK/mc_code"
[[ $(cat "$WORK/mc_code") == 0 ]] || fail "mc ended with $(cat "$WORK/mc_code")"
T kill-session -t "$SESSION"

# --- On its own, over a pane that shows something: `read` holds it until the screen is taken.
start() {  # ARGS...
  rm -f "$WORK"/code "$WORK"/before "$WORK"/after
  T -f /dev/null new-session -d -s "$SESSION" -x 80 -y 25 -c "$WORK" \
    "stty -a > before; printf '\\033[44;37m blue line \\033[0m\\n plain line\\n'; read -r go; \
     VOXTANE_MACHINE='audio=null' '$DIRVOX' '$BUILD/demo.voc' $*; echo \$? > code; stty -a > after; sleep 60"
  wait_for " plain line"
  T capture-pane -p -e -t "$SESSION" > "$WORK/pane_before"
  T send-keys -t "$SESSION" Enter
  wait_for "Voxtane for Multimedia"
  wait_until shown || fail "no position shown"
}
same_pane() { T capture-pane -p -e -t "$SESSION" | diff "$WORK/pane_before" - >/dev/null; }

start /M /R0
screen | head -1 | grep -qF " blue line" || fail "the pane's screen is not under the window"
T capture-pane -p -e -t "$SESSION" | head -1 | grep -qF $'\e[37m\e[44m blue line' ||
  T capture-pane -p -e -t "$SESSION" | head -1 | grep -qF $'\e[37;44m blue line' ||
  fail "the pane's colours are not under the window: $(T capture-pane -p -e -t "$SESSION" | head -1 | cat -v)"
wait_pane '#{mouse_sgr_flag}' 1
click 2 press
wait_file "$WORK/code"
[[ $(cat "$WORK/code") == 0 ]] || fail "a right click ended with $(cat "$WORK/code")"
wait_file "$WORK/after"
wait_until same_pane || fail "the pane is not as it was: $(T capture-pane -p -t "$SESSION" | head -5)"
[[ $(pane '#{mouse_any_flag}') == 0 ]] || fail "mouse tracking still on after the end"
diff "$WORK/before" "$WORK/after" >/dev/null || fail "stty -a differs after the end"
T kill-session -t "$SESSION"

start /M /R0
wait_pane '#{mouse_sgr_flag}' 1
pane_pid=$(pane '#{pane_pid}')
pid=$(pgrep -P "$pane_pid" -x dirvox) || fail "no dirvox process"
kill -TERM "$pid"
wait_file "$WORK/code"
[[ $(cat "$WORK/code") != 0 ]] || fail "SIGTERM ended with exit code 0"
wait_file "$WORK/after"
wait_until gone || fail "the window stayed after SIGTERM"
[[ $(pane '#{mouse_any_flag}') == 0 ]] || fail "mouse tracking still on after SIGTERM"
diff "$WORK/before" "$WORK/after" >/dev/null || fail "stty -a differs after SIGTERM"
T kill-session -t "$SESSION"

# In a pane larger than 80x25 the window stands in the middle of the pane, over what the pane
# shows, all of which stays around it while it runs; cells left as the pane had them keep the
# terminal's own default colours (grey on black would show as black strips on a light theme).
rm -f "$WORK"/code
T -f /dev/null new-session -d -s "$SESSION" -x 120 -y 40 -c "$WORK" \
  "printf 'top left%101s\\n' 'right end'; seq 2 38; read -r go; \
   VOXTANE_MACHINE='audio=null' '$DIRVOX' '$BUILD/demo.voc' /M /R0; echo \$? > code; sleep 60"
wait_for "right end"
first_row=$(screen | head -1)
T capture-pane -p -e -t "$SESSION" > "$WORK/pane_before"
T send-keys -t "$SESSION" Enter
wait_for "Voxtane for Multimedia"
top=$(screen | grep -F "Voxtane for Multimedia")
left=${top%%╔*} right=${top%╗*}
(( ${#left} + ${#right} == 119 )) || fail "the window is not in the middle of the pane: columns ${#left} and ${#right}"
[[ $(screen | head -1) == "$first_row" ]] || fail "the pane's first row is gone under the window: $(screen | head -1)"
row=$(T capture-pane -p -e -t "$SESSION" -S 1 -E 1)
[[ $row == 2* ]] && ! grep -qE $'\e\\[(37|40|37;40)m' <<<"$row" ||
  fail "a row of the pane is not in its own colours: $(cat -v <<<"$row")"
wait_pane '#{mouse_sgr_flag}' 1
click 2 press
wait_file "$WORK/code"
[[ $(cat "$WORK/code") == 0 ]] || fail "a right click in the larger pane ended with $(cat "$WORK/code")"
wait_until same_pane || fail "the larger pane is not as it was: $(T capture-pane -p -t "$SESSION" | head -3)"
T kill-session -t "$SESSION"

# Over a pane that shows two lines, what the program leaves to be read goes below them, where
# the pane's cursor stood, as on a file manager's command line, and the pane's rows stay: the
# message about a missing sample, and the banner when the VOC report goes to standard output;
# also under TERM=linux, which has no alternate screen (the restore clears the screen).
below_the_pane() {  # CODE "ARGS" "ROW 3" "ROW 4" [TERM]
  rm -f "$WORK"/code
  T -f /dev/null new-session -d -s "$SESSION" -x 80 -y 25 -c "$WORK" \
    "printf 'the first line of the pane, longer than the messages\\nits second line, longer as well\\n'; \
     TERM=${5:-\$TERM} VOXTANE_MACHINE='audio=null' '$DIRVOX' $2 > report; echo \$? > code; sleep 60"
  wait_file "$WORK/code"
  [[ $(cat "$WORK/code") == "$1" ]] || fail "dirvox $2 ended with $(cat "$WORK/code"), not $1"
  expected="the first line of the pane, longer than the messages"$'\n'"its second line, longer as well"$'\n'"$3"$'\n'"$4"
  message_below() { [[ $(screen | head -4) == "$expected" ]]; }
  wait_until message_below || fail "dirvox $2: not below the pane's lines: $(screen | head -4 | cat -A)"
  T kill-session -t "$SESSION"
}
below_the_pane 1 "nosuch.voc /M" "Error: Can't find source file: nosuch.voc" "Halting!"
below_the_pane 1 "nosuch.voc /M" "Error: Can't find source file: nosuch.voc" "Halting!" linux
below_the_pane 0 "'$BUILD/demo.voc' /h" "Voxtane for Multimedia  ver. 0.99.04" "PCSpeaker, COVOX and SoundBlaster Supported"
grep -qF "File Size: 55196 bytes" "$WORK/report" || fail "no VOC report in standard output: $(head -5 "$WORK/report")"
# A pane taller than the PC's screen, its cursor below the 25th row: the message lines scroll
# the PC's screen, and still only they go below the pane's lines.
rm -f "$WORK"/code
T -f /dev/null new-session -d -s "$SESSION" -x 80 -y 40 -c "$WORK" \
  "seq 1 34; VOXTANE_MACHINE='audio=null' '$DIRVOX' nosuch.voc; echo \$? > code; sleep 60"
wait_file "$WORK/code"
tall=$(seq 1 34; echo "Error: Can't find source file: nosuch.voc"; echo "Halting!")
below_in_tall_pane() { [[ $(screen | head -36) == "$tall" ]]; }
wait_until below_in_tall_pane || fail "in a 40-row pane: $(screen | sed -n 30,40p | cat -A)"
T kill-session -t "$SESSION"

# Over a real two-panel screen (made with mc, given as screen=): the window in the panels'
# colour (grey on blue), the panels' top rows beside it, and Esc leaves the pane as it was.
rm -f "$WORK"/code
T -f /dev/null new-session -d -s "$SESSION" -x 80 -y 25 -c "$WORK" \
  "read -r go; VOXTANE_MACHINE='audio=null screen=$DATA/mc_two_panels.bin' '$DIRVOX' '$BUILD/demo.voc' /R0; \
   echo \$? > code; sleep 60"
sleep 0.2
T capture-pane -p -e -t "$SESSION" > "$WORK/pane_before"
T send-keys -t "$SESSION" Enter
wait_for "Voxtane for Multimedia"
screen | sed -n 3p | grep -qF "Name" || fail "the panels' rows are not above the window"
# The "Playing:" row, captured on its own so that its colours are spelled out: blue
# background throughout, none of the black one a window in attribute 07h would have.
row=$(T capture-pane -p -e -t "$SESSION" -S 7 -E 7)
grep -qF "Playing: " <<<"$row" || fail "no Playing: line on row 8"
grep -qF $'\e[44m' <<<"$row" && ! grep -qE $'\e\\[(40|49|0)?m' <<<"$row" ||
  fail "the window is not in the panels' colour: $(cat -v <<<"$row")"
T send-keys -t "$SESSION" Escape
wait_file "$WORK/code"
[[ $(cat "$WORK/code") == 0 ]] || fail "Esc over the mc screen ended with $(cat "$WORK/code")"
wait_until same_pane || fail "the pane is not as it was after the run over the mc screen"
T kill-session -t "$SESSION"

# A heap too small for the window's saved cells: the run-time error, the terminal restored.
rm -f "$WORK"/code "$WORK"/before "$WORK"/after
T -f /dev/null new-session -d -s "$SESSION" -x 80 -y 25 -c "$WORK" \
  "stty -a > before; VOXTANE_MACHINE='audio=null memory=1500' '$DIRVOX' '$BUILD/demo.voc' /M; echo \$? > code; \
   stty -a > after; sleep 60"
wait_file "$WORK/code"
[[ $(cat "$WORK/code") == 203 ]] || fail "memory=1500 ended with $(cat "$WORK/code"), not 203"
wait_for "Voxta Run Error #203"
wait_file "$WORK/after"
diff "$WORK/before" "$WORK/after" >/dev/null || fail "stty -a differs after the run-time error"
[[ $(pane '#{mouse_any_flag}') == 0 ]] || fail "mouse tracking on after the run-time error"
echo "dirvox in a terminal: in mc, clicks, the pane's screen under the window and back, a larger pane, SIGTERM, messages below the pane's lines, error 203: ok"

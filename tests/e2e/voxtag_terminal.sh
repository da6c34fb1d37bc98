#!/usr/bin/env bash
# voxtag in a real terminal without a display (tmux, 80x24: no image protocol there, so the
# graphics screen is drawn with coloured symbols), playing the demo:
# - the scope and the bar are visible: cells in the scope's rows change colour where the trace
#   runs, and the bar's filled (light-green) part grows;
# - keys act: Enter pauses (the scope and the bar stand), Enter resumes;
# - Esc ends with exit code 0, the alternate screen is left and `stty -a` is as before;
# - a disk error while the graphics screen is up stays readable on the terminal after the end.
# Usage: voxtag_terminal.sh BUILD_DIR
set -euo pipefail

BUILD=$(cd "${1:?usage: voxtag_terminal.sh BUILD_DIR}" && pwd)
VOXTAG=$BUILD/voxtag
[[ -x $VOXTAG && -f $BUILD/demo.voc ]] || { echo "FAIL: voxtag or the demo sample is not built"; exit 1; }
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }

SESSION=graphic
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"
CELLS=$(dirname "${BASH_SOURCE[0]}")/lib/cells.py

# At 80x24 the 4:3 picture is 64x24 cells: the scope (y 55 to 183 of 480) in rows 2 to 9, the
# bar (y 290 to 310) in rows 14 and 15.
capture() { T capture-pane -p -e -t "$SESSION" >"$WORK/$1"; }
metric() { python3 "$CELLS" "$1" "$WORK/$2" "$3" "$4"; }
scope() { metric text "$1" 2 9; }
bar() { metric green "$1" 13 16; }

# Polls (10 s at most) until CONDITION (a shell expression over $a and $b, two captures a
# quarter second apart) holds.
expect() {  # DESCRIPTION CONDITION
  local i
  for ((i = 0; i < 40; i++)); do
    capture a; sleep 0.25; capture b
    if eval "$2"; then return 0; fi
  done
  fail "$1"
}

T -f /dev/null new-session -d -s "$SESSION" -x 80 -y 24 -c "$WORK" \
  "stty -a > before; env -u DISPLAY -u WAYLAND_DISPLAY VOXTANE_MACHINE='audio=null' '$VOXTAG' '$BUILD/demo.voc' /R0; echo \$? > code; stty -a > after; sleep 60"

wait_pane '#{alternate_on}' 1
expect "no scope trace drawn" '(( $(metric drawn b 2 9) > 20 ))'
expect "the scope does not move" '[[ $(scope a) != "$(scope b)" ]]'
[[ $(T display-message -p -t "$SESSION" '#{pane_title}') != *Gi=* ]] || fail "the graphics query became the pane's title"
# The demo lasts about five seconds: within a second the bar's green part grows.
capture c; sleep 1; capture d
for ((i = 0; i < 20; i++)); do
  (( $(bar d) > $(bar c) )) && break
  capture c; sleep 1; capture d
done
(( $(bar d) > $(bar c) )) || fail "the bar does not grow ($(bar c) -> $(bar d) green cells)"

T send-keys -t "$SESSION" Enter
expect "the scope moves while paused" '[[ $(scope a) == "$(scope b)" && $(bar a) == $(bar b) ]]'
T send-keys -t "$SESSION" Enter
expect "the scope stands after resuming" '[[ $(scope a) != "$(scope b)" ]]'

T send-keys -t "$SESSION" Escape
wait_file "$WORK/code"
[[ $(cat "$WORK/code") == 0 ]] || fail "exit code $(cat "$WORK/code")"
wait_file "$WORK/after"
diff "$WORK/before" "$WORK/after" >/dev/null || fail "stty -a differs after the end"
wait_pane '#{alternate_on}' 0
T kill-session -t "$SESSION"

# A disk error during the load comes while the graphics screen is up, and leaving graphics
# clears the text screen: the message must still stand on the terminal after the end. A sysfs
# file claims 4096 bytes and reads a few: a short read.
short=
for f in /sys/devices/system/cpu/online /sys/kernel/mm/transparent_hugepage/enabled; do
  if [[ -r $f && $(stat -c %s "$f") -gt $(wc -c <"$f") ]]; then short=$f; break; fi
done
if [[ -n $short ]]; then
  SESSION=short
  T -f /dev/null new-session -d -s "$SESSION" -x 80 -y 24 -c "$WORK" \
    "env -u DISPLAY -u WAYLAND_DISPLAY VOXTANE_MACHINE='audio=null' '$VOXTAG' '$short'; echo \$? > short_code; sleep 60"
  wait_file "$WORK/short_code"
  [[ $(cat "$WORK/short_code") == 255 ]] || fail "a short read: exit code $(cat "$WORK/short_code"), expected 255"
  wait_for "DiskDrv Error! DD-Copy range error."
else
  echo "note: no file that reads shorter than its size here; the message after a short read is not checked"
fi
echo "PASS"

#!/usr/bin/env bash
# voxta as a person uses it, in a real terminal (tmux, 80x24), playing the demo sample:
# the start-up lines and the framed bar show; PgDn jumps forward, Right raises the speed by
# 100 Hz, Enter pauses and resumes, Esc ends with exit code 0; the final screen stays on the
# normal screen and `stty -a` is the same before and after. Then kill -TERM of a playing voxta
# leaves the terminal usable.
# Usage: voxta_terminal.sh BUILD_DIR
set -euo pipefail

BUILD=$(cd "${1:?usage: voxta_terminal.sh BUILD_DIR}" && pwd)
VOXTA=$BUILD/voxta
[[ -x $VOXTA && -f $BUILD/demo.voc ]] || { echo "FAIL: voxta or the demo sample is not built"; exit 1; }
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed"; exit 77; }

SESSION=play
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

position() { screen | grep -F "Ratio:" | sed -E 's/^ *Position:? *([0-9]*) *,.*/\1/'; }
speed() { screen | grep -F "Ratio:" | sed -E 's/.*Speed: *([0-9]+) Hz.*/\1/'; }

start() {  # ARGS...: voxta on the demo between two `stty -a`
  rm -f "$WORK"/code "$WORK"/before "$WORK"/after
  T -f /dev/null new-session -d -s "$SESSION" -x 80 -y 24 -c "$WORK" \
    "stty -a > before; VOXTANE_MACHINE='audio=null' '$VOXTA' '$BUILD/demo.voc' $*; echo \$? > code; stty -a > after; sleep 60"
}

# One run driven by the keys.
start /R0
wait_for "Device : Sound Blaster at port 0220H"
wait_for "Ratio:"
shown() { [[ -n $(position) ]]; }
wait_until shown || fail "no position shown"
screen | grep -qF "MemAvail:" || fail "no memory line"
screen | grep -qF "╔═" || fail "no frame"

steady() { local a; a=$(position); sleep 0.3; [[ $(position) == "$a" ]]; }
moved_from() { [[ $(position) != "$1" ]]; }

T send-keys -t "$SESSION" Enter            # pause: once taken, the position stands
wait_until steady || fail "the position never stood after Enter ($(position))"
b=$(position); sleep 0.5
[[ $(position) == "$b" ]] || fail "position moved while paused ($b, $(position))"
T send-keys -t "$SESSION" NPage            # while stopped, PgDn moves by 640 bytes
wait_until moved_from "$b" || fail "PgDn while paused did not move the position from $b"
c=$(position)
(( c == b + 640 || c == 0 )) || fail "PgDn while paused moved from $b to $c"
T send-keys -t "$SESSION" Enter            # resume
wait_until moved_from "$c" || fail "position stands after resuming"

s1=$(speed)
T send-keys -t "$SESSION" Right
raised() { [[ $(speed) == $((s1 + 100)) ]]; }
wait_until raised || fail "Right did not raise the speed by 100 ($s1 -> $(speed))"

T send-keys -t "$SESSION" Escape
wait_file "$WORK/code"
[[ $(cat "$WORK/code") == 0 ]] || fail "exit code $(cat "$WORK/code")"
wait_file "$WORK/after"
diff "$WORK/before" "$WORK/after" >/dev/null || fail "stty -a differs after the end"
screen | grep -qF "Playing: " || fail "the final screen did not stay"
T kill-session -t "$SESSION"

# kill -TERM of a playing voxta: the exit chain runs and the terminal comes back.
start /R0
wait_for "Ratio:"
pane=$(T display-message -p -t "$SESSION" '#{pane_pid}')
pid=$(pgrep -P "$pane" -x voxta) || fail "no voxta process"
kill -TERM "$pid"
wait_file "$WORK/code"
[[ $(cat "$WORK/code") != 0 ]] || fail "SIGTERM ended with exit code 0"
wait_file "$WORK/after"
diff "$WORK/before" "$WORK/after" >/dev/null || fail "stty -a differs after SIGTERM"
echo "voxta in a terminal: keys, final screen, SIGTERM: ok"

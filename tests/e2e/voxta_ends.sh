#!/usr/bin/env bash
# How voxta ends in a real terminal (tmux, 80x24): the VOC report of /h stays readable on the
# terminal after the end; the final screen after Esc shows where playback stood; and each
# signal whose default action ends the process leaves the terminal as it was (normal screen,
# cursor shown, `stty -a` unchanged).
# Usage: voxta_ends.sh BUILD_DIR
set -euo pipefail

BUILD=$(cd "${1:?usage: voxta_ends.sh BUILD_DIR}" && pwd)
VOXTA=$BUILD/voxta
[[ -x $VOXTA && -f $BUILD/demo.voc ]] || { echo "FAIL: voxta or the demo sample is not built"; exit 1; }
command -v tmux >/dev/null || { echo "tmux is not installed: skipped"; exit 77; }

SESSION=ends
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

start() {  # ARGS...: voxta on the demo between two `stty -a`, in a new session
  rm -f "$WORK"/code "$WORK"/before "$WORK"/after
  T kill-session -t "$SESSION" 2>/dev/null || true
  T -f /dev/null new-session -d -s "$SESSION" -x 80 -y 24 -c "$WORK" \
    "stty -a > before; VOXTANE_MACHINE='audio=null' '$VOXTA' '$BUILD/demo.voc' $*; echo \$? > code; stty -a > after; sleep 60"
}

expect_restored() {  # WHAT: the terminal is as it was before voxta
  wait_file "$WORK/after"
  diff "$WORK/before" "$WORK/after" >/dev/null || fail "$1: stty -a differs after the end"
  [[ $(pane '#{alternate_on}') == 0 ]] || fail "$1: the alternate screen is still on"
  [[ $(pane '#{cursor_flag}') == 1 ]] || fail "$1: the cursor is still hidden"
}

# The report: written to standard output, which is this terminal.
start /h
wait_file "$WORK/code"
[[ $(cat "$WORK/code") == 0 ]] || fail "/h ended with code $(cat "$WORK/code")"
wait_for "-> Block Type: 00H - Terminator"
# Longer than the terminal: its first lines are in the scrollback, after the banner.
T capture-pane -p -S - -t "$SESSION" | grep -A5 -F "Voxtane for Multimedia" | grep -qF -- "---------------------" ||
  fail "the banner is not followed by the report"
T capture-pane -p -S - -t "$SESSION" | grep -qF -- "File Exist: " || fail "the report's first lines are not on the terminal"
expect_restored "/h"

# Esc while playing: the screen left behind shows a position past the start.
start /R0
wait_for "Ratio:"
for ((i = 0; i < 100; i++)); do
  screen | grep -qE 'Position +[1-9][0-9]* ,' && break
  sleep 0.05
done
T send-keys -t "$SESSION" Escape
wait_file "$WORK/code"
[[ $(cat "$WORK/code") == 0 ]] || fail "Esc ended with code $(cat "$WORK/code")"
screen | grep -qE 'Position +[1-9][0-9]* , +Ratio: +[0-9]+ %' || fail "the final screen does not show where playback stood"
expect_restored "Esc"

for signal in USR1 USR2 ALRM VTALRM PROF IO PWR STKFLT TRAP RTMIN; do
  start /R0
  wait_for "Ratio:"
  pid=$(pgrep -P "$(pane '#{pane_pid}')" -x voxta) || fail "no voxta process"
  kill -s "$signal" "$pid"
  wait_file "$WORK/code"
  [[ $(cat "$WORK/code") == $((128 + $(kill -l "$signal"))) ]] || fail "SIG$signal: exit code $(cat "$WORK/code")"
  expect_restored "SIG$signal"
done
echo "voxta ends in a terminal: report, final screen, signals: ok"

#!/usr/bin/env bash
# The live screen in a real terminal (tmux, 80x24) with tools/terminal_demo:
# - the demo's lines, colours and box characters show on the alternate screen; a key ends it;
#   its screen stays on the normal screen; `stty -a` is the same before and after;
# - kill -TERM ends it through its exit chain (exit code 143), the terminal restored;
# - a crash signal (kill -SEGV) restores the terminal before the process dies;
# - a screen that scrolled shows its bottom rows in 24 rows, and a resize repaints at once.
# Usage: terminal_screen.sh BUILD_DIR
set -euo pipefail

BUILD=$(cd "${1:?usage: terminal_screen.sh BUILD_DIR}" && pwd)
DEMO=$BUILD/tools/terminal_demo
[[ -x $DEMO ]] || { echo "FAIL: $DEMO is not built"; exit 1; }
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed"; exit 77; }

SESSION=""
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

# start NAME [DEMO ARGS...]: runs the demo in a new session between two `stty -a`.
start() {
  SESSION=$1
  shift
  mkdir -p "$WORK/$SESSION"
  local dir=$WORK/$SESSION
  cat >"$dir/run.sh" <<EOF
stty -a > "$dir/before"
"$DEMO" $* ; echo \$? > "$dir/code"
stty -a > "$dir/after"
echo "DEMO ENDED"
exec sleep 600
EOF
  # The outer shell with job control gives run.sh a process group of its own, which is not
  # orphaned, so that a stop signal stops the demo as it would under a login shell.
  local command="bash -c 'set -m; bash $dir/run.sh; true'"
  if [[ -z $(T list-sessions 2>/dev/null || true) ]]; then
    T -f /dev/null new-session -d -x 80 -y 24 -s "$SESSION" -c "$dir" "$command"
  else
    T new-session -d -x 80 -y 24 -s "$SESSION" -c "$dir" "$command"
  fi
}

# check_end EXPECTED_CODE: the demo ended with that code and left the terminal as it found it.
check_end() {
  wait_for "DEMO ENDED"
  local dir=$WORK/$SESSION code
  code=$(cat "$dir/code")
  [[ $code == "$1" ]] || fail "exit code $code, expected $1"
  # The size is the window's, not a setting of ours (test 4 resizes it).
  local settings='s/rows [0-9]*; columns [0-9]*;//'
  diff <(sed "$settings" "$dir/before") <(sed "$settings" "$dir/after") >/dev/null ||
    fail "stty -a differs: $(diff "$dir/before" "$dir/after")"
  [[ $(pane '#{alternate_on}') == 0 ]] || fail "still on the alternate screen"
  [[ $(pane '#{cursor_flag}') == 1 ]] || fail "the cursor is still hidden"
  [[ $(pane '#{mouse_any_flag}') == 0 ]] || fail "mouse reporting is still on"
  [[ $(pane '#{wrap_flag}') == 1 ]] || fail "autowrap is still off"
}

# 1. The screen, a key, the end.
start key
wait_for "Press a key to end."
[[ $(pane '#{alternate_on}') == 1 ]] || fail "not on the alternate screen"
out=$(screen)
for text in " Terminal demo" "┌───────" "│ red green blue yellow on blue bright  │" "│ glyphs ☺☻♥♦♣♠ ⌂ ░▒▓█ ¢£απ" "└───────"; do
  grep -qF -- "$text" <<<"$out" || fail "missing: $text"
done
coloured=$(T capture-pane -p -e -t "$SESSION")
for sgr in $'\e[97m\e[44m Terminal demo' $'\e[91mred' $'\e[92mgreen' $'\e[94mblue' $'\e[93m\e[44myellow on blue' $'\e[101m bright'; do
  grep -qF -- "$sgr" <<<"$coloured" || fail "missing colour: $(printf %q "$sgr")"
done
[[ $(pane '#{cursor_y}') == 5 && $(pane '#{cursor_x}') == 20 ]] || fail "cursor at $(pane '#{cursor_x},#{cursor_y}')"
T send-keys -t "$SESSION" x
check_end 0
out=$(screen)
for text in " Terminal demo" "│ glyphs ☺☻♥" "Press a key to end." "Key pressed, goodbye."; do
  grep -qF -- "$text" <<<"$out" || fail "not kept on the normal screen: $text"
done

# 2. A stop sent from outside gives the terminal back, a continue takes it again and repaints;
#    then SIGTERM ends the program through its exit chain.
start term --pid-file "$WORK/term.pid"
wait_for "Press a key to end."
wait_file "$WORK/term.pid"
kill -TSTP "$(cat "$WORK/term.pid")"
wait_pane '#{alternate_on}' 0
grep -q '^State:.*stopped' "/proc/$(cat "$WORK/term.pid")/status" || fail "the demo did not stop"
[[ $(pane '#{cursor_flag}') == 1 && $(pane '#{wrap_flag}') == 1 ]] || fail "the stop did not restore the terminal"
kill -CONT "$(cat "$WORK/term.pid")"
wait_pane '#{alternate_on}' 1
wait_for "Press a key to end."
kill -TERM "$(cat "$WORK/term.pid")"
check_end 143
screen | grep -qF "Press a key to end." || fail "the screen was not kept after SIGTERM"

# 3. A crash signal: the terminal is restored, then the process dies of it.
start crash --pid-file "$WORK/crash.pid"
wait_for "Press a key to end."
wait_file "$WORK/crash.pid"
kill -SEGV "$(cat "$WORK/crash.pid")"
wait_for "DEMO ENDED"
code=$(cat "$WORK/crash/code")
[[ $code != 0 && $code != 143 ]] || fail "exit code $code after SIGSEGV"
check_end "$code"

# 4. The screen scrolled: 24 rows show its bottom 24; a resize to 25 rows shows it all at once.
start fill --fill
wait_for "Press a key to end."
out=$(screen)
[[ $(head -n 1 <<<"$out") == "filler line 13" ]] || fail "top row: $(head -n 1 <<<"$out")"
[[ $(sed -n 24p <<<"$out") == "Press a key to end." ]] || fail "bottom row: $(sed -n 24p <<<"$out")"
T resize-window -t "$SESSION" -x 80 -y 25
wait_for "filler line 12"
[[ $(screen | head -n 1) == "filler line 12" ]] || fail "after the resize the top row is $(screen | head -n 1)"
T send-keys -t "$SESSION" Enter
check_end 0

echo "PASS terminal_screen"

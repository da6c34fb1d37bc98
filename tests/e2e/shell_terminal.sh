#!/usr/bin/env bash
# The DOS shell from the D key in a real terminal (tmux, 80x25), voxta playing the demo on the
# null sink:
# - D hands the terminal to the command processor (the host shell: COMSPEC is unset): the
#   normal screen, "Type EXIT to return to Voxtane..." above the shell's prompt, commands run;
# - Ctrl-C in the shell reaches the shell, not the player;
# - `exit` gives the terminal back: the live screen again, blank but for the status box;
# - D a second time opens a shell again; Esc then ends the program with exit code 0 and
#   `stty -a` is the same as before it started.
# Usage: shell_terminal.sh BUILD_DIR
set -euo pipefail

BUILD=$(cd "${1:?usage: shell_terminal.sh BUILD_DIR}" && pwd)
VOXTA=$BUILD/voxta
DEMO=$BUILD/demo.voc
[[ -x $VOXTA ]] || { echo "FAIL: $VOXTA is not built"; exit 1; }
[[ -f $DEMO ]] || { echo "FAIL: $DEMO is not built"; exit 1; }
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed"; exit 77; }

SESSION=shell
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

# /R0 plays the demo endlessly, so only Esc ends the program. The shell is dash with a prompt
# of its own, so that the test can tell its screen from the player's.
cat >"$WORK/run.sh" <<EOF
stty -a > "$WORK/before"
unset COMSPEC
export SHELL=/bin/sh PS1='vox-shell\$ '
VOXTANE_MACHINE="audio=null" "$VOXTA" "$DEMO" /R0 ; echo \$? > "$WORK/code"
stty -a > "$WORK/after"
echo "PLAYER ENDED"
exec sleep 600
EOF
T -f /dev/null new-session -d -x 80 -y 25 -s "$SESSION" -c "$WORK" "bash -c 'set -m; bash $WORK/run.sh; true'"

# 1. Playing: the live screen with the status box.
wait_pane '#{alternate_on}' 1
wait_for "Ratio:"

# 2. D: the shell on the normal screen, below the message.
T send-keys -t "$SESSION" d
wait_pane '#{alternate_on}' 0
wait_for "vox-shell\$"
out=$(screen)
grep -qxF "Type EXIT to return to Voxtane..." <<<"$out" || fail "no message line above the shell"
message_row=$(grep -nxF "Type EXIT to return to Voxtane..." <<<"$out" | cut -d: -f1)
prompt_row=$(grep -nF "vox-shell\$" <<<"$out" | head -n 1 | cut -d: -f1)
((message_row < prompt_row)) || fail "the message (row $message_row) is not above the prompt (row $prompt_row)"
[[ $(pane '#{cursor_flag}') == 1 ]] || fail "the shell has no cursor"
T send-keys -t "$SESSION" 'echo marker-$((6 * 7))' Enter
wait_for "marker-42"

# 3. Ctrl-C is the shell's: the player is still there when the shell goes on.
T send-keys -t "$SESSION" C-c
sleep 0.3
[[ ! -e $WORK/code ]] || fail "Ctrl-C in the shell ended the player"
T send-keys -t "$SESSION" 'echo still-$((1 + 1))' Enter
wait_for "still-2"

# 4. exit: the player's screen again, blank but for the status box.
T send-keys -t "$SESSION" exit Enter
wait_pane '#{alternate_on}' 1
wait_for "Ratio:"
out=$(screen)
! grep -qF "vox-shell" <<<"$out" || fail "the shell's lines are on the player's screen"
! grep -qF "Type EXIT" <<<"$out" || fail "the message is on the player's screen"
[[ $(pane '#{cursor_flag}') == 0 ]] || fail "the cursor shows on the player's screen"

# 5. D again: an interactive shell again; then Esc ends the program.
T send-keys -t "$SESSION" d
wait_pane '#{alternate_on}' 0
wait_for "vox-shell\$"
T send-keys -t "$SESSION" exit Enter
wait_pane '#{alternate_on}' 1
wait_for "Ratio:"
T send-keys -t "$SESSION" Escape
wait_for "PLAYER ENDED"
code=$(cat "$WORK/code")
[[ $code == 0 ]] || fail "exit code $code, expected 0"
diff "$WORK/before" "$WORK/after" >/dev/null || fail "stty -a differs: $(diff "$WORK/before" "$WORK/after")"
[[ $(pane '#{alternate_on}') == 0 ]] || fail "still on the alternate screen"
[[ $(pane '#{cursor_flag}') == 1 ]] || fail "the cursor is still hidden"

echo "PASS shell_terminal"

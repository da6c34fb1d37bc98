#!/usr/bin/env bash
# The ways a Linux user starts a program, from a real interactive bash in a tmux pane: in the
# terminal, into a pipe or a file, from /dev/null, with & and then fg, under timeout, with
# setsid, ended by Ctrl-C, suspended by Ctrl-Z and brought back with fg; and signals sent while
# it runs in the background or is suspended, a closed standard output, standard input at its
# end. For each: what the pane shows, the exit status, the terminal's modes exactly as before
# (stty -g), the normal screen with the cursor shown, and nothing stopped left behind.
# Usage: job_control.sh BUILD_DIR
set -euo pipefail

BUILD=$(cd "${1:?usage: job_control.sh BUILD_DIR}" && pwd)
[[ -x $BUILD/voxta && -f $BUILD/demo.wav && -f $BUILD/demo.voc ]] || { echo "FAIL: voxta or the demo samples are not built"; exit 1; }
command -v tmux >/dev/null || { echo "tmux is not installed: skipped"; exit 77; }
command -v setsid >/dev/null || { echo "setsid is not installed: skipped"; exit 77; }

SESSION=jobs
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"
cp "$BUILD/demo.wav" "$BUILD/demo.voc" "$WORK/"
ln -s "$BUILD/voxta" "$WORK/voxta"
ln -s "$BUILD/dirvox" "$WORK/dirvox"
ln -s "$BUILD/voxtag" "$WORK/voxtag"

T -f /dev/null new-session -d -s "$SESSION" -x 100 -y 30 -c "$WORK" \
  "env PS1='$ ' PATH='$WORK:$PATH' VOXTANE_MACHINE=audio=null bash --norc --noprofile -i"
wait_for '$'
TTY=$(pane '#{pane_tty}')

type_line() { T send-keys -t "$SESSION" -l "$1"; T send-keys -t "$SESSION" Enter; }
PROGRAMS='voxtag?|dirvox'  # pgrep takes at most 15 characters
voxta_running() { pgrep -t "${TTY#/dev/}" -x "$PROGRAMS" >/dev/null; }
voxta_state() {
  local pid
  pid=$(pgrep -t "${TTY#/dev/}" -x "$PROGRAMS" | head -1) || return 0
  ps -o stat= -p "$pid" || true
}
stopped_left() { ps -o stat=,args= -t "${TTY#/dev/}" | grep -E '^T' || true; }
drawn() { wait_pane '#{alternate_on}' 1; wait_for "Position"; }
plain() { wait_for "Playing:"; [[ $(pane '#{alternate_on}') == 0 ]] || fail "the screen was drawn"; }
bg_plays() {  # in the background: plain lines, still running, not stopped
  plain
  sleep 0.3
  local state
  state=$(voxta_state)
  [[ -n $state && $state != T* ]] || fail "voxta in the background is '$state', not running"
}
ended() { wait_until bash -c "! pgrep -t '${TTY#/dev/}' -x '$PROGRAMS' >/dev/null" || fail "the program did not end"; }
suspend() {
  drawn
  T send-keys -t "$SESSION" C-z
  wait_for "Stopped"
  [[ $(voxta_state) == T* ]] || fail "Ctrl-Z did not stop voxta"
  [[ $(pane '#{alternate_on}') == 0 && $(pane '#{cursor_flag}') == 1 ]] || fail "stopped with the screen still up"
  type_line 'stty -g > during'
  wait_file "$WORK/during"
  cmp -s "$WORK/before" "$WORK/during" || fail "stopped with the terminal's modes changed"
}

# Actions, one a case: what is done while the program runs, up to its end.
act_esc() { drawn; T send-keys -t "$SESSION" Escape; ended; }
# Ended by SIGINT, not merely with status 130: bash drops the rest of the line then.
act_ctrl_c() {
  drawn
  T send-keys -t "$SESSION" C-c
  ended
  type_line 'echo $? > code'
  wait_file "$WORK/code"
  [[ ! -e $WORK/went_on ]] || fail "the shell went on after Ctrl-C: the program did not end by SIGINT"
}
act_ends_plain() { wait_for "Playing:"; ended; }
act_ends_drawn() { drawn; ended; }
# voxtag's picture in the terminal (block symbols) obeys the same rule as the text screen.
act_fg_graphics() {
  bg_plays
  type_line fg
  wait_pane '#{alternate_on}' 1
  T send-keys -t "$SESSION" Escape
  ended
  type_line 'echo $? > code'
}
act_fg() { bg_plays; type_line fg; drawn; T send-keys -t "$SESSION" Escape; ended; type_line 'echo $? > code'; }
act_ctrl_z_fg() { suspend; type_line fg; drawn; T send-keys -t "$SESSION" Escape; ended; type_line 'echo $? > code'; }
act_bg_signal() { bg_plays; type_line "kill -$SIGNAL %1; wait %1; echo \$? > code"; ended; }
# A stopped process takes a signal once it runs again: bash continues it after TERM and HUP
# itself, INT and QUIT wait for a continue (as with any program).
act_stopped_signal() { suspend; type_line "kill -$SIGNAL %1; kill -CONT %1; wait %1; echo \$? > code"; ended; }
act_none() { ended; }
# dirvox over the pane, its D shell on the alternate screen, ended from outside: the shell gets
# the signal, the program ends, and the pane shows what it showed before.
act_shell_signal() {
  wait_pane '#{alternate_on}' 1
  wait_for "Type EXIT to return to"
  kill "-$SIGNAL" "$(pgrep -t "${TTY#/dev/}" -x dirvox)"
  ended
  type_line 'echo $? > code'
}

keys='VOXTANE_MACHINE="audio=null keys=1:Esc"'
# name # command line # action # exit status # text the pane shows at the end
cases=(
  "terminal#voxta demo.wav; echo \$? > code#act_esc#0#Ratio:"
  "pipe#$keys voxta demo.wav | cat; echo \${PIPESTATUS[0]} > code#act_ends_plain#0#Playing: DEMO.WAV"
  "file#$keys voxta demo.wav > out; echo \$? > code#act_ends_plain#0#Playing: DEMO.WAV"
  "devnull#$keys voxta demo.wav < /dev/null; echo \$? > code#act_ends_drawn#0#Ratio:"
  "background_fg#voxta demo.wav &#act_fg#0#Ratio:"
  "timeout#timeout 2 voxta demo.wav; echo \$? > code#act_ends_drawn#124#Ratio:"
  "timeout_script#bash -c 'timeout 2 voxta demo.wav'; echo \$? > code#act_ends_plain#124#Playing: DEMO.WAV"
  "setsid#$keys setsid -w voxta demo.wav; echo \$? > code#act_ends_plain#0#Playing: DEMO.WAV"
  "ctrl_c#voxta demo.wav; touch went_on#act_ctrl_c#130#Ratio:"
  "voxtag_background_fg#VOXTANE_MACHINE='audio=null graphics=terminal:symbols' voxtag demo.wav &#act_fg_graphics#0#Playing: DEMO.WAV"
  "ctrl_z_fg#voxta demo.wav#act_ctrl_z_fg#0#Ratio:"
  "bg_TERM#voxta demo.wav &#act_bg_signal TERM#143#Playing: DEMO.WAV"
  "bg_HUP#voxta demo.wav &#act_bg_signal HUP#129#Playing: DEMO.WAV"
  "bg_INT#voxta demo.wav &#act_bg_signal INT#130#Playing: DEMO.WAV"
  "bg_QUIT#voxta demo.wav &#act_bg_signal QUIT#131#Playing: DEMO.WAV"
  "stopped_TERM#voxta demo.wav#act_stopped_signal TERM#143#Stopped"
  "stopped_HUP#voxta demo.wav#act_stopped_signal HUP#129#Stopped"
  "stopped_INT#voxta demo.wav#act_stopped_signal INT#130#Stopped"
  "stopped_QUIT#voxta demo.wav#act_stopped_signal QUIT#131#Stopped"
  "shell_TERM#echo shown-before-dirvox; SHELL=/bin/bash dirvox demo.wav /D#act_shell_signal TERM#143#shown-before-dirvox"
  "shell_HUP#echo shown-before-dirvox; SHELL=/bin/bash dirvox demo.wav /D#act_shell_signal HUP#129#shown-before-dirvox"
  "stdout_closed#voxta demo.voc /h >&-; echo \$? > code#act_none#74#cannot write standard output: Bad file descriptor"
  "stdin_at_end#voxta < /dev/null; echo \$? > code#act_none#0#Switches can be specified"
)

for entry in "${cases[@]}"; do
  IFS='#' read -r name command action status shows <<<"$entry"
  echo "---- $name: $command"
  rm -f "$WORK/code" "$WORK/before" "$WORK/after" "$WORK/during" "$WORK/out" "$WORK/went_on"
  type_line 'ulimit -c 0; clear; stty -g > before'
  wait_file "$WORK/before"
  T clear-history -t "$SESSION"
  type_line "$command"
  read -r act SIGNAL <<<"$action"
  "$act"
  wait_file "$WORK/code"
  [[ $(cat "$WORK/code") == "$status" ]] || fail "$name: exit status $(cat "$WORK/code"), expected $status"
  type_line 'stty -g > after'
  wait_file "$WORK/after"
  cmp -s "$WORK/before" "$WORK/after" || fail "$name: stty -g differs after the end"
  [[ $(pane '#{alternate_on}') == 0 ]] || fail "$name: the alternate screen is still on"
  [[ $(pane '#{cursor_flag}') == 1 ]] || fail "$name: the cursor is still hidden"
  T capture-pane -p -S - -t "$SESSION" | grep -qF -- "$shows" || fail "$name: the pane does not show '$shows'"
  [[ -z $(stopped_left) ]] || fail "$name: stopped processes left: $(stopped_left)"
  ! voxta_running || fail "$name: voxta still runs"
  [[ ! -s $WORK/out ]] || fail "$name: standard output got $(wc -c <"$WORK/out") bytes"
  echo "ok   $name"
done
echo "the ways to start a program in a terminal: ${#cases[@]} cases: ok"

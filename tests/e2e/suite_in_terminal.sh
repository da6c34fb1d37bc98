#!/usr/bin/env bash
# `make test` started from a terminal: whole-program test scripts run from an interactive shell
# in a tmux pane, where the programs they start have the pane as their controlling terminal but
# run in a background process group (under `timeout`, with `&`) or with their output in a pipe.
# Each run must end by itself, with the script's own result.
# Usage: suite_in_terminal.sh BUILD_DIR
set -euo pipefail

BUILD=$(cd "${1:?usage: suite_in_terminal.sh BUILD_DIR}" && pwd)
SOURCE=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
[[ -x $BUILD/voxta && -f $BUILD/demo.voc ]] || { echo "FAIL: voxta or the demo sample is not built"; exit 1; }
command -v tmux >/dev/null || { echo "tmux is not installed: skipped"; exit 77; }

SESSION=suite
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

T -f /dev/null new-session -d -s "$SESSION" -x 100 -y 30 -c "$WORK" "env -u TMUX PS1='$ ' bash --norc --noprofile -i"
wait_for '$'

# The whole-program scripts (a few quick ones) and the ways they are started.
scripts=(integration/play_screen.sh integration/play_outputs.sh integration/voxtag_drivers.sh)
ways=(
  "timeout 300 bash SCRIPT BUILD > OUT 2>&1; echo \$? > CODE"
  "bash SCRIPT BUILD > OUT 2>&1 & wait \$!; echo \$? > CODE"
  "bash SCRIPT BUILD 2>&1 | cat > OUT; echo \${PIPESTATUS[0]} > CODE"
)

n=0
for script in "${scripts[@]}"; do
  for way in "${ways[@]}"; do
    n=$((n + 1))
    out=$WORK/out$n code=$WORK/code$n
    command=${way//SCRIPT/$SOURCE/tests/$script}
    command=${command//BUILD/$BUILD}
    command=${command//OUT/$out}
    command=${command//CODE/$code}
    T send-keys -t "$SESSION" -l "$command"
    T send-keys -t "$SESSION" Enter
    # The scripts take a few seconds each alone; a loaded machine gets much longer.
    for ((i = 0; i < 3000; i++)); do
      [[ -s $code ]] && break
      sleep 0.1
    done
    if [[ ! -s $code ]]; then
      ps -o pid,stat,wchan:20,args -t "$(pane '#{pane_tty}')" || true
      fail "$script, started as '$way', did not end within 300 s"
    fi
    [[ $(cat "$code") == 0 ]] || { cat "$out"; fail "$script, started as '$way', ended with $(cat "$code")"; }
    grep -qE ' passed, 0 failed$|all driver checks passed$' "$out" || { tail -5 "$out"; fail "$script, started as '$way': no result line"; }
  done
done
echo "whole-program scripts from an interactive shell in a terminal: $n runs ended by themselves: ok"

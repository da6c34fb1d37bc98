#!/usr/bin/env bash
# The command of /C=command run by the real binary with no terminal (standard input from
# /dev/null, console lines on standard error):
# 1. /C=ls in a folder with a known file: the command processor (the host shell, COMSPEC being
#    unset) lists it on standard output, and the program plays on to its Esc, exit code 0;
# 2. the sample keeps playing while the command runs: a command that sleeps a second, rendered
#    on the fast clock into a WAV, leaves no gap in the tone, which plays that second at the
#    reduced timer rate and at the default one afterwards;
# 3. a COMSPEC that names no file: the error line with DOS error 2 and the prompt, then the
#    program goes on (standard input at its end stands for the key) and ends with code 0.
# Usage: shell_command.sh BUILD_DIR
source "$(dirname "$0")/../integration/wav_tools.sh"
wav_tools_init "$(cd "${1:?usage: shell_command.sh BUILD_DIR}" && pwd)"
unset COMSPEC

# --- 1. /C=ls on the real clock.
mkdir "$WORK/folder"
touch "$WORK/folder/Known-File.txt"
code=0
(cd "$WORK/folder" && VOXTANE_MACHINE="audio=null keys=2:Esc" timeout 60 "$VOXTA" "$DEMO_VOC" /C=ls \
  </dev/null >"$WORK/ls.out" 2>"$WORK/ls.err") || code=$?
expect_true "ls: exit code 0 (got $code)" "$code == 0"
expect_true "ls: the known file on standard output" "$(grep -cx 'Known-File.txt' "$WORK/ls.out") == 1"
expect_true "ls: no error line" "$(grep -c 'ERROR!' "$WORK/ls.err" || true) == 0"

# --- 2. The tone plays on during a command that sleeps a second (real time, which the fast
# clock follows while the child runs). Esc comes 3 s of emulated time after the start. A /C
# value is one word without "/" (the parameter list splits words there), so the command is
# found on the PATH.
make_sample square "$WORK/square.raw" 200000 8
printf '#!/bin/sh\nsleep 1\n' >"$WORK/pause.sh"
chmod +x "$WORK/pause.sh"
PATH="$WORK:$PATH" render sleep "keys=3:Esc" "$WORK/square.raw" /S8000 /1 /C=pause.sh
# The shell runs at the reduced timer rate (8007 Hz) and the rest at the default one (15909 Hz):
# their steps round differently, so the pitch tells which rate played a stretch. That the
# first second carries the reduced rate's pitch shows the sample played while the command ran.
reduced=$(python3 -c "print($(bytes_per_second 8000 8007) / 8)")  # a square of 8 bytes
default=$(python3 -c "print($(bytes_per_second 8000 15909) / 8)")
expect_near "sleep: the run lasts until the Esc (s)" "$(measure length "$WORK/sleep.wav")" 3 0.1
after=$(measure rms "$WORK/sleep.wav" 1.8 2.8)
expect_true "sleep: the tone sounds after the command" "$after > 0.05"
for window in "0.3 0.5" "0.5 0.7" "0.7 0.9" "0.9 1.1"; do
  # shellcheck disable=SC2086
  level=$(measure rms "$WORK/sleep.wav" $window)
  expect_true "sleep: no gap in $window s" "$level > 0.5 * $after"
done
expect_near "sleep: the reduced rate's pitch during the command (Hz)" "$(measure freq "$WORK/sleep.wav" 0.4 1.0)" "$reduced" 0.5
expect_near "sleep: the default rate's after it (Hz)" "$(measure freq "$WORK/sleep.wav" 1.8 2.8)" "$default" 0.5

# --- 3. No command processor where COMSPEC points.
code=0
COMSPEC='C:\NO\SUCH\COMMAND.COM' VOXTANE_MACHINE="clock=fast audio=null keys=2:Esc" timeout 60 "$VOXTA" \
  "$DEMO_VOC" /C=ls </dev/null >"$WORK/missing.out" 2>"$WORK/missing.err" || code=$?
expect_true "missing: exit code 0 (got $code)" "$code == 0"
expect_true "missing: the error line" \
  "$(grep -cx 'ERROR! Cannot run command.com. DOSError=2' "$WORK/missing.err") == 1"
expect_true "missing: the prompt" "$(grep -cx '  Press any key to continue...' "$WORK/missing.err") == 1"
expect_true "missing: nothing ran" "$(wc -c <"$WORK/missing.out") == 0"

check_done

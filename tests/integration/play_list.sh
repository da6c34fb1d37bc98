#!/usr/bin/env bash
# Several files on the command line (a shell's *.wav) play one after another, each run a fresh
# PC with the same switches: in the order given, Esc ending the one playing, the exit code the
# first run's that is not 0; Ctrl-C ends the whole list. A word that names no file keeps the
# single run.
source "$(dirname "$0")/wav_tools.sh"
wav_tools_init "$1"
cd "$WORK"

make_sample wave a.wav 8000 8000 16     # 1 s at 500 Hz
make_sample wave b.wav 8000 8000 8      # 1 s at 1000 Hz
# A VOC file whose block walk runs past its end: the disk layer's short read, exit code 255.
printf 'Creative Voice File\x1a\x1a\x00\x0a\x01\x29\x11\x05\x10\x00\x00' >bad.voc

# list NAME "SETTINGS" ARGS...: voxta on the fast clock without sound; exit code in NAME.code
list() {
  local name=$1 settings=$2
  shift 2
  local code=0
  VOXTANE_MACHINE="clock=fast audio=null $settings" timeout 60 "$VOXTA" "$@" </dev/null >"$name.out" 2>"$name.err" ||
    code=$?
  echo "$code" >"$name.code"
}
playing() { grep -o 'Playing: [A-Z.]*' "$1.err" | tr '\n' ' '; }

list both "keys=9:Esc audio=wav:$WORK/both.wav" a.wav b.wav /1 /R1
expect_true "a.wav b.wav: both play, in order" "'$(playing both)' == 'Playing: A.WAV Playing: B.WAV '"
expect_true "and the list ends with 0" "$(cat both.code) == 0"
# One WAV file of both, each run writing on at its end: a second at 500 Hz, then one at
# 1000 Hz (the engine plays 8000 Hz as 7955 bytes a second).
want=$(python3 -c "print($(bytes_per_second 8000 15909) / 16)")
expect_true "the WAV holds both runs" "2.0 < $(measure length both.wav) < 2.6"
expect_near "first a.wav's 500 Hz" "$(measure freq both.wav 0.2 0.8)" "$want" "$want * 0.002"
expect_near "then b.wav's 1000 Hz" "$(measure freq both.wav 1.2 1.8)" "2 * $want" "$want * 0.004"
list esc "keys=0.5:Esc" b.wav a.wav b.wav /1
expect_true "Esc ends each one playing and the next starts" "'$(playing esc)' == 'Playing: B.WAV Playing: A.WAV Playing: B.WAV '"
list failing "keys=9:Esc" a.wav bad.voc b.wav /1 /R1
expect_true "a run that fails does not stop the list" "'$(playing failing)' == 'Playing: A.WAV Playing: BAD.VOC Playing: B.WAV '"
expect_true "the exit code is the first one not 0" "$(cat failing.code) == 255"
list missing "keys=9:Esc" a.wav nosuch.wav /1 /R1
expect_true "a word that names no file: one run, as before" "'$(playing missing)' == 'Playing: A.WAV '"

# Ctrl-C: the list ends, and the process by SIGINT. Real clock, endless repeats. A job of a
# shell without job control starts with SIGINT ignored: the program gets it back as a terminal
# would give it.
VOXTANE_MACHINE="audio=null" python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])' "$VOXTA" a.wav b.wav /1 /R0 </dev/null >ctrl_c.out 2>ctrl_c.err &
pid=$!
for _ in $(seq 300); do grep -q 'Playing: A.WAV' ctrl_c.err && break; sleep 0.1; done
kill -INT "$pid"
code=0
wait "$pid" || code=$?
expect_true "Ctrl-C ends the whole list" "'$(playing ctrl_c)' == 'Playing: A.WAV '"
expect_true "by SIGINT" "$code == 130"

check_done

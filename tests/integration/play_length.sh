#!/usr/bin/env bash
# How long voxta plays: rendered on the fast clock with no Esc, the WAV ends when the program
# ends, so from the first sound to the end of the file is the playing time. It must match the
# engine's timing to within one tick (plus one output frame, the resolution of the onset):
# a pass over L bytes takes the ticks in which the 8.8 step reaches L - 6, the fraction
# carries from pass to pass, and a tick lasts Divisor / 1193180 s.
source "$(dirname "$0")/wav_tools.sh"
wav_tools_init "$1"

frame=$(python3 -c 'print(1 / 48000)')

# check_length NAME LENGTH SPEED TIMER_RATE PASSES ARGS...: the test samples start loud, so
# their first sound is the first tick; START, when set, is that time taken from another run.
check_length() {
  local name=$1 length=$2 speed=$3 rate=$4 passes=$5
  shift 5
  local want tick
  want=$(play_seconds "$length" "$speed" "$rate" "$passes")
  tick=$(tick_seconds "$rate")
  render "$name" "keys=60:Esc" "$@"
  expect_near "$name: seconds played (${*//$WORK\//})" "$(measure played "$WORK/$name.wav" ${START:-})" "$want" "$tick + $frame"
}

make_sample square "$WORK/sq20k.raw" 20000 8
make_sample sine "$WORK/sine30k.raw" 30000 13.7
make_sample square "$WORK/sq10k.raw" 10000 8
make_sample sine "$WORK/sine100k.raw" 100000 22.05
make_sample wave "$WORK/wave22k.wav" 30000 22050 22.05

# Raw files on the COVOX at the default timer rate (15909 Hz, divisor 75): once, then three times.
check_length raw_once 20000 8000 15909 1 "$WORK/sq20k.raw" /S8000 /R1 /1
check_length raw_slow 30000 5000 15909 1 "$WORK/sine30k.raw" /S5000 /R1 /1
check_length raw_three_times 10000 8000 15909 3 "$WORK/sq10k.raw" /S8000 /R3 /1
# Longer than a 64 KB block: the first block ends 6 bytes early and its last bytes are skipped.
check_length raw_two_blocks 100000 22050 15909 1 "$WORK/sine100k.raw" /S22050 /R1 /1
# The Sound Blaster (the default device) holds the timer at 11025 Hz (divisor 108).
check_length blaster_once 20000 8000 11025 1 "$WORK/sq20k.raw" /S8000 /R1
# A WAVE file plays from byte 44 at its header's rate, here twice.
check_length wave_twice 30000 22050 15909 2 "$WORK/wave22k.wav" /R2 /1

# The demo VOC plays as its repeat block says (twice) and ends by itself; the sound starts
# after the first sound block's header and runs to the end of the file.
# Its sound begins at the centre and rises slowly, so the first tick is taken from the run
# of raw_once (same device and timer rate: the same start-up).
read -r voc_bytes voc_rate voc_passes < <(measure voc "$DEMO_VOC")
expect_near "demo.voc: passes from its repeat block" "$voc_passes" 2 0
START=$(measure onset "$WORK/raw_once.wav") check_length demo_voc "$voc_bytes" "$voc_rate" 15909 "$voc_passes" "$DEMO_VOC" /1

# A recognised WAVE without /R repeats endlessly: only Esc ends it.
render wave_endless "keys=3:Esc" "$WORK/wave22k.wav" /1
expect_near "wave without /R: ends at the Esc at 3 s" "$(measure length "$WORK/wave_endless.wav")" 3 0.005

check_done

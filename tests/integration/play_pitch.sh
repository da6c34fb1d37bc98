#!/usr/bin/env bash
# The pitch voxta plays: a tone of a known period in sample bytes comes out at the rate the
# engine actually plays bytes, Step / 256 x 1193180 / Divisor per second, through every
# device, at the rate of the /S switch or of the WAVE header, with the Sound Blaster's timer
# clamp and with the old clock chained (/I). Measured from the zero crossings of 1 s of the
# rendered WAV (after a 4 kHz low-pass for the PC speaker, whose carrier would add crossings).
source "$(dirname "$0")/wav_tools.sh"
wav_tools_init "$1"

make_sample square "$WORK/square.raw" 20000 8            # 1 kHz at 8000 Hz
make_sample wave "$WORK/tone22k.wav" 60000 22050 22.05   # 1 kHz at 22050 Hz, in a WAVE file

# name            file         period  speed  timer  low-pass  switches
cases="
covox_s8000       square.raw   8       8000   15909  0         /S8000 /1
covox_s16000      square.raw   8       16000  15909  0         /S16000 /1
card_s8000        square.raw   8       8000   15909  0         /S8000 /3
speaker_s8000     square.raw   8       8000   15909  4000      /S8000 /0
blaster_s8000     square.raw   8       8000   11025  0         /S8000
old_clock_s8000   square.raw   8       8000   15909  0         /S8000 /I /1
wave_header       tone22k.wav  22.05   22050  15909  0         /1
wave_s11025       tone22k.wav  22.05   11025  15909  0         /S11025 /1
wave_blaster      tone22k.wav  22.05   22050  11025  0         
"
while read -r name file period speed timer lowpass switches; do
  [ -n "$name" ] || continue
  render "$name" "keys=1.5:Esc" "$WORK/$file" $switches
  want=$(python3 -c "print($(bytes_per_second "$speed" "$timer") / $period)")
  args=("$WORK/$name.wav" 0.3 1.3)
  [ "$lowpass" -eq 0 ] || args+=("$lowpass")
  expect_near "$name: Hz ($file ${switches:-no switch})" "$(measure freq "${args[@]}")" "$want" "$want * 0.0005"
done <<<"$cases"

# The 255 in the step makes every tone a little flat: /S8000 gives 994.3 Hz, not 1000.
expect_true "covox_s8000 is within 1% of 1 kHz" "abs($(measure freq "$WORK/covox_s8000.wav" 0.3 1.3) - 1000) < 10"
# Half the rate from the WAVE file's own: an octave down.
expect_near "wave_s11025 is an octave below wave_header" \
  "$(measure freq "$WORK/wave_header.wav" 0.3 1.3) / $(measure freq "$WORK/wave_s11025.wav" 0.3 1.3)" 2 0.01

check_done

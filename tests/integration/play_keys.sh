#!/usr/bin/env bash
# The command keys of a whole voxta run, typed at emulated times with keys= and heard in the
# rendered WAV: Enter pauses and resumes, PgDn jumps forward by the tape step, the arrows
# change the speed, the digits change the device while the sample plays.
source "$(dirname "$0")/wav_tools.sh"
wav_tools_init "$1"

frame=$(python3 -c 'print(1 / 48000)')
add() { python3 -c "print($1 + $2)"; }
tick=$(tick_seconds 15909)
rate8000=$(bytes_per_second 8000 15909)       # bytes a second at /S8000 on the COVOX
tone8000=$(python3 -c "print($rate8000 / 8)")  # a square of 8 bytes played at that rate

# --- Enter: silence between the two presses, the same tone afterwards, and the sample ends
# one pause later than it would have. A pause sets the COVOX to 00h (a step that the output
# stage lets decay), so the test listens for the tone, not for a zero level.
make_sample square "$WORK/square20k.raw" 20000 8
render pause "keys=1:Enter,2:Enter,10:Esc" "$WORK/square20k.raw" /S8000 /R1 /1
playing=$(measure tone "$WORK/pause.wav" 0.4 0.95 "$tone8000")
paused=$(measure tone "$WORK/pause.wav" 1.1 1.95 "$tone8000")
resumed=$(measure tone "$WORK/pause.wav" 2.05 2.6 "$tone8000")
expect_true "pause: the tone plays before Enter" "$playing > 0.1"
expect_true "pause: under 1% of it between the Enters" "$paused < 0.01 * $playing"
expect_near "pause: the same level after the second Enter" "$resumed" "$playing" "0.05 * $playing"
expect_near "pause: the same pitch after it" "$(measure freq "$WORK/pause.wav" 2.05 2.6)" "$tone8000" "$tone8000 * 0.0005"
expect_near "pause: played one second longer (position kept)" "$(measure played "$WORK/pause.wav")" \
  "$(play_seconds 20000 8000 15909 1) + 1" "2 * $tick + $frame"

# --- PgDn: a chirp whose pitch tells the position (C0 + (C1 - C0) x p / N cycles a byte).
# 40000 bytes give a tape step of a tenth, 4000 bytes: the position read just after the key
# lies that much further on than the one just before, beside the time between the readings.
n=40000 c0=0.025 c1=0.25 step_bytes=4000
make_sample chirp "$WORK/chirp.raw" "$n" "$c0" "$c1"
render pgdn "keys=1:PgDn,10:Esc" "$WORK/chirp.raw" /S8000 /R1 /1
position_at() {  # WAV T0 T1: the position that the pitch in the window stands for
  python3 -c "print(($(measure freq "$1" "$2" "$3") / $rate8000 - $c0) / ($c1 - $c0) * $n)"
}
before=$(position_at "$WORK/pgdn.wav" 0.90 0.98)
after=$(position_at "$WORK/pgdn.wav" 1.02 1.10)
expect_near "pgdn: position jump at the key (bytes)" "$after - $before" "$step_bytes + 0.12 * $rate8000" 60
early=$(position_at "$WORK/pgdn.wav" 0.40 0.48)
expect_near "pgdn: the pitch reads the position (bytes, 0.5 s apart)" "$before - $early" "0.5 * $rate8000" 60
expect_near "pgdn: the jump shortens the playing time" "$(measure played "$WORK/pgdn.wav")" \
  "$(play_seconds $((n - step_bytes)) 8000 15909 1)" "2 * $tick + $frame"

# --- Right, Right, Left, Down: 8000, 8100, 8200, 8100 and the default speed (the /S value).
make_sample square "$WORK/square48k.raw" 48000 8
render speed "keys=1:Right,2:Right,3:Left,4:Down,4.6:Esc" "$WORK/square48k.raw" /S8000 /1
for segment in "0.3 8000" "1.1 8100" "2.1 8200" "3.1 8100" "4.1 8000"; do
  read -r from speed <<<"$segment"
  want=$(python3 -c "print($(bytes_per_second "$speed" 15909) / 8)")
  expect_near "speed: Hz from $from s (speed $speed)" "$(measure freq "$WORK/speed.wav" "$from" "$(add "$from" 0.45)")" \
    "$want" "$want * 0.0005"
done

# On the Sound Blaster the hook lowers the timer rate around each key's action and sets the
# normal one again (the card's 11025 Hz clamp): Right still adds 100 Hz, Esc still ends.
render blaster_keys "keys=1:Right,2:Esc" "$WORK/square48k.raw" /S8000
for segment in "0.3 0.95 8000" "1.1 1.95 8100"; do
  read -r from to speed <<<"$segment"
  want=$(python3 -c "print($(bytes_per_second "$speed" 11025) / 8)")
  expect_near "blaster_keys: Hz from $from s (speed $speed)" \
    "$(measure freq "$WORK/blaster_keys.wav" "$from" "$to")" "$want" "$want * 0.0005"
done
expect_near "blaster_keys: ends at the Esc at 2 s" "$(measure length "$WORK/blaster_keys.wav")" 2 0.005

# --- Digits: COVOX, then 0 the PC speaker (its pulse-width carrier at the timer rate comes in),
# 1 the COVOX again (the carrier goes), 7 mute. The tone's pitch stays throughout.
carrier_hz=$(python3 -c "print(1193180 / 75)")
render devices "keys=1:0,2:1,3:7,3.6:Esc" "$WORK/square48k.raw" /S8000 /1
covox_carrier=$(measure tone "$WORK/devices.wav" 0.3 0.95 "$carrier_hz")
speaker_carrier=$(measure tone "$WORK/devices.wav" 1.1 1.95 "$carrier_hz")
back_carrier=$(measure tone "$WORK/devices.wav" 2.1 2.95 "$carrier_hz")
expect_true "devices: a carrier with the speaker, 10x the COVOX's" "$speaker_carrier > 10 * $covox_carrier and $speaker_carrier > 0.001"
expect_true "devices: the carrier gone with the COVOX back" "$back_carrier < 0.1 * $speaker_carrier"
for segment in "0.3 0.95 COVOX 0" "1.1 1.95 speaker 4000" "2.1 2.95 COVOX 0"; do
  read -r from to device lowpass <<<"$segment"
  args=("$WORK/devices.wav" "$from" "$to")
  [ "$lowpass" -eq 0 ] || args+=("$lowpass")
  expect_near "devices: pitch on the $device from $from s" "$(measure freq "${args[@]}")" "$tone8000" "$tone8000 * 0.0005"
done
covox_level=$(measure tone "$WORK/devices.wav" 0.3 0.95 "$tone8000")
expect_true "devices: 7 mutes" "$(measure tone "$WORK/devices.wav" 3.1 3.55 "$tone8000") < 0.01 * $covox_level"

# A request that does not resolve to itself is dropped: 5 with no Sound Blaster, 2 with no
# LPT2. The COVOX plays on, carrier-free, at its level.
render dropped "blaster=none keys=1:5,2:2,3:Esc" "$WORK/square48k.raw" /S8000 /1
first=$(measure tone "$WORK/dropped.wav" 0.3 0.95 "$tone8000")
last=$(measure tone "$WORK/dropped.wav" 2.1 2.95 "$tone8000")
expect_near "dropped: the COVOX plays on after 5 and 2" "$last" "$first" "0.02 * $first"
expect_true "dropped: no carrier" "$(measure tone "$WORK/dropped.wav" 2.1 2.95 "$carrier_hz") < 0.1 * $speaker_carrier"

check_done

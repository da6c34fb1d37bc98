#!/usr/bin/env bash
# The text screen at the end of a voxta run (the machine setting snapshot=): the banner, the
# file and device lines for each way of choosing a device, and the status line with the
# position and the speed that the keys left.
source "$(dirname "$0")/wav_tools.sh"
wav_tools_init "$1"

make_sample square "$WORK/square.raw" 20000 8

# snapshot NAME "SETTINGS" ARGS...: renders silently and leaves the screen in $WORK/NAME.txt
snapshot() {
  local name=$1 settings=$2
  shift 2
  render "$name" "snapshot=$WORK/$name.txt $settings" "$@"
  [ -s "$WORK/$name.txt" ] || { echo "FAIL: $name: no snapshot written"; exit 1; }
}

expect_line() {  # NAME TEXT: a line of the snapshot equals TEXT (trailing blanks aside)
  CHECKS=$((CHECKS + 1))
  if sed 's/ *$//' "$WORK/$1.txt" | grep -qxF -- "$2"; then
    printf 'ok   %-24s "%s"\n' "$1" "$2"
  else
    printf 'FAIL %-24s no line "%s" in:\n' "$1" "$2"
    sed 's/^/  | /' "$WORK/$1.txt"
    FAILURES=$((FAILURES + 1))
  fi
}

# name          machine settings      switches   the device line
cases="
covox1        -                     /1         Device : COVOX on LPT1 (address 0378H)
covox2        lpt=378,278           /2         Device : COVOX on LPT2 (address 0278H)
covox2_gone   -                     /2         Device : COVOX on LPT1, can not find LPT2
speaker       -                     /0         Device : PC Speaker
blaster       -                     -          Device : Sound Blaster at port 0220H
blaster_230   blaster=230           -          Device : Sound Blaster at port 0230H
no_blaster    blaster=none          -          Device : PC Speaker
protocard     -                     /3         Device : ProtoCard at address 300H
port_switch   dac=310               /P310h     Device : ProtoCard at address 0310H
"
while read -r name machine switches line; do
  [ -n "$name" ] || continue
  [ "$machine" != - ] || machine=
  [ "$switches" != - ] || switches=
  snapshot "$name" "keys=1:Esc $machine" "$WORK/square.raw" /S8000 $switches
  expect_line "$name" "$line"
done <<<"$cases"

expect_line covox1 "Voxtane for Multimedia  ver. 0.99.04"
expect_line covox1 "Playing: $(echo "$WORK/square.raw" | tr 'a-z/' 'A-Z\\' | sed 's/^/C:/')"
expect_line covox1 "MemAvail: 67108864, FileLen:  20000"

# One Right at 0.5 s, Esc at 1 s: 8100 Hz shown, and a position that the status line took at
# most one refresh (1000 turns of the loop, 25 ms) before the end.
snapshot speed "keys=0.5:Right,1:Esc" "$WORK/square.raw" /S8000 /1
status=$(grep -E 'Position' "$WORK/speed.txt" || true)
echo "     status line: $status"
read -r position ratio speed < <(echo "$status" | sed -E 's/.*Position +([0-9]+) ,.*Ratio: +([0-9]+) %.*Speed: +([0-9]+) Hz.*/\1 \2 \3/')
expect_near "speed: the speed shown" "${speed:-0}" 8100 0
onset=$(measure onset "$WORK/speed.wav")
at_end=$(python3 -c "print((0.5 - $onset) * $(bytes_per_second 8000 15909) + 0.5 * $(bytes_per_second 8100 15909))")
expect_near "speed: the position shown, bytes" "${position:-0}" "$at_end - 0.0125 * 8100" "0.0125 * 8100 + 2"
expect_near "speed: the ratio shown, %" "${ratio:-0}" "${position:-0} * 100 / 20000" 1

check_done

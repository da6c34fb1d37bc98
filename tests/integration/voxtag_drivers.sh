#!/usr/bin/env bash
# voxtag's graphics drivers as a user meets them: the linked EGA/VGA and Hercules drivers need
# no file, the CGA driver is found beside the program or in the current folder, and without
# it, or with a broken user driver (/V), the program says so and ends with code 1. Each run
# ends on the fast clock, its snapshot PNG in the adapter's own size.
set -euo pipefail
build=$(cd "${1:?usage: voxtag_drivers.sh BUILD_DIR}" && pwd)
[ -x "$build/voxtag" ] && [ -f "$build/CGA.BGI" ] || { echo "FAIL: build voxtag and its driver files first"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/voxtane-drivers.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

check() {  # WHAT CONDITION...
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

# run NAME PROGRAM "SETTINGS" ARGS...: from $work/run (an empty folder), keys ending it.
run() {
  local name=$1 program=$2 settings=$3
  shift 3
  mkdir -p "$work/run"
  code=0
  (cd "$work/run" && VOXTANE_MACHINE="clock=fast audio=null keys=1:Esc snapshot=$work/$name.png $settings" \
     exec timeout 30 "$program" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err") || code=$?
}

png_size() {  # the width and height in a PNG's header
  od -An -tu1 -j16 -N8 "$1" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }'
}

said() { grep -qxF -- "$2" "$work/$1.err"; }

head -c 30000 /dev/zero | tr '\0' '\200' >"$work/song.raw"
cp "$build/voxtag" "$work/voxtag"  # a copy with no driver files beside it

for case in "vga 640x480" "ega 640x350" "herc 720x348" "cga 640x200"; do
  set -- $case
  run "$1" "$build/voxtag" "video=$1" "$work/song.raw"
  check "video=$1: exit code 0 ($code)" test "$code" -eq 0
  check "video=$1: snapshot of $2" test "$(png_size "$work/$1.png" 2>/dev/null)" = "$2"
done

run linked "$work/voxtag" "video=herc" "$work/song.raw"
check "linked Hercules driver without files ($code)" test "$code" -eq 0

run no_cga "$work/voxtag" "video=cga" "$work/song.raw"
check "CGA without its driver file: exit code 1 ($code)" test "$code" -eq 1
check "CGA without its driver file: the message" said no_cga "VOXTANE cannot find BGI graphics driver CGA.BGI"
check "CGA without its driver file: no snapshot" test ! -e "$work/no_cga.png"

run no_adapter "$build/voxtag" "video=none" "$work/song.raw"
check "no graphics adapter: exit code 1 ($code)" test "$code" -eq 1
check "no graphics adapter: the line without a driver name" said no_adapter "VOXTANE cannot find BGI graphics driver "

# A run that never opened graphics has no picture for snapshot=FILE.png: nothing is written, and
# its exit code is its own (the help screen's 0, the missing driver's 1), with no line about it.
run help "$build/voxtag" "" "/?"
check "help screen: exit code 0 ($code)" test "$code" -eq 0
for name in help no_adapter; do
  check "$name: no snapshot and no line about it" \
    test ! -e "$work/$name.png" -a "$(grep -c '^snapshot=' "$work/$name.err")" -eq 0
done

cp "$build/CGA.BGI" "$work/run/CGA.BGI"
run cga_here "$work/voxtag" "video=cga" "$work/song.raw"
check "CGA driver in the current folder ($code)" test "$code" -eq 0
rm "$work/run/CGA.BGI"

printf 'VXGD\001\001' >"$work/run/SHORT.BGI"
: >"$work/run/EMPTY.BGI"
head -c 300 "$build/voxtag" >"$work/run/NOISE.BGI"  # bytes of a program, not a driver
for name in SHORT EMPTY NOISE; do
  run "user_$name" "$build/voxtag" "video=vga" "$work/song.raw" "/V0,0,$name,2"
  check "/V with a $name driver file: exit code 1 ($code)" test "$code" -eq 1
  check "/V with a $name driver file: the message" said "user_$name" "VOXTANE cannot find or init BGI graphics driver $name"
done

cp "$build/CGA.BGI" "$work/run/LOWRES.BGI"
run user_cga "$build/voxtag" "video=vga" "$work/song.raw" "/V0,0,lowres,4"
check "/V with a CGA driver file on a VGA: exit code 0 ($code)" test "$code" -eq 0
check "/V with a CGA driver file on a VGA: 640x200" test "$(png_size "$work/user_cga.png" 2>/dev/null)" = 640x200

# Where no picture can be shown, one line says why, and the program plays on without it: no
# display and no terminal (pipes), a terminal asked for without one, and a dumb terminal (in a
# pty of script(1), which is a terminal, but TERM=dumb draws nothing).
for c in "auto|no display and no terminal" "terminal|no terminal" "window|no display (DISPLAY and WAYLAND_DISPLAY are unset)"; do
  choice=${c%%|*} why=${c#*|}
  # (setsid: out of the session of any terminal the tests were started from)
  run "nowhere_$choice" setsid "graphics=$choice" -w env -u DISPLAY -u WAYLAND_DISPLAY "$build/voxtag" "$work/song.raw"
  check "graphics=$choice without a display or terminal: exit code 0 ($code)" test "$code" -eq 0
  check "graphics=$choice without a display or terminal: the message" said "nowhere_$choice" \
    "voxtag: $why: playing without the graphics screen"
done
if command -v script >/dev/null; then
  (cd "$work/run" && env -u DISPLAY -u WAYLAND_DISPLAY TERM=dumb VOXTANE_MACHINE="clock=fast audio=null keys=1:Esc" \
    timeout 30 script -qec "'$build/voxtag' '$work/song.raw'" /dev/null </dev/null 2>&1 | tr -d '\r' >"$work/dumb.err") || true
  check "a dumb terminal: the message" said dumb \
    "voxtag: no display and a terminal that draws nothing (TERM=dumb): playing without the graphics screen"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all driver checks passed"

#!/usr/bin/env bash
# voxtag in a real window on an X server of its own (Xvfb, no window manager), playing the demo:
# - the window appears, titled with the program and the file, and a screenshot shows the VGA
#   screen (red background, light-green values and trace, yellow texts);
# - keys sent to the window act: Enter pauses (the picture stands still), Enter resumes (it
#   moves again), Escape ends the program with exit code 0;
# - the window destroyed by another client, and the X server killed, while voxtag plays: it
#   plays on without the window (one line on standard error) and ends normally at an Esc;
# - a display that takes the connection but never answers (its server stopped): voxtag gives
#   the window up after a few seconds, says so, and ends at a scheduled Esc.
# Usage: voxtag_window.sh BUILD_DIR
set -euo pipefail

BUILD=$(cd "${1:?usage: voxtag_window.sh BUILD_DIR}" && pwd)
VOXTAG=$BUILD/voxtag
DEMO=$BUILD/demo.voc
[[ -x $VOXTAG && -f $DEMO ]] || { echo "FAIL: voxtag or the demo sample is not built"; exit 1; }
for tool in Xvfb xdotool xdpyinfo import compare python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done

source "$(dirname "${BASH_SOURCE[0]}")/lib/xwindow.sh"

# The share of the screenshot's pixels in each of the colours that matter.
colours() {  # PNG
  python3 - "$1" <<'PY'
import subprocess, sys
out = subprocess.run(["convert", sys.argv[1], "-format", "%c", "histogram:info:-"], capture_output=True, text=True).stdout
counts = {}
for line in out.splitlines():
    count, _, rest = line.strip().partition(":")
    hexpart = rest.split("#")[1][:6] if "#" in rest else ""
    counts[hexpart.upper()] = counts.get(hexpart.upper(), 0) + int(count)
print(counts.get("AA0000", 0), counts.get("55FF55", 0), counts.get("FFFF55", 0))
PY
}

shot() { import -window root "$1"; }

# Escape to the window, then the program's end (10 s at most). The program may end on the press
# alone, its window gone before the release is sent, and xdotool then fails on that window.
# Polls until two screenshots a quarter second apart are alike (SAME) or differ (DIFFERENT),
# 10 s at most. Alike allows a few pixels: a frame may show a dot of the trace half redrawn
# (erased, not yet drawn again), as a monitor would.
expect_screen() {  # SAME|DIFFERENT
  local i changed
  for ((i = 0; i < 40; i++)); do
    shot "$WORK/a.png"; sleep 0.25; shot "$WORK/b.png"
    changed=$(compare -metric AE "$WORK/a.png" "$WORK/b.png" null: 2>&1 || true)
    changed=${changed%% *}
    [[ $1 == SAME ]] && (( changed < 50 )) && return 0
    [[ $1 == DIFFERENT ]] && (( changed > 300 )) && return 0
  done
  fail "the picture is not $1 between two screenshots ($changed pixels changed)"
}

# One run driven by keys in the window.
start_x
VOXTANE_MACHINE="audio=null graphics=window" "$VOXTAG" "$DEMO" /R0 </dev/null >"$WORK/out" 2>"$WORK/err" &
VPID=$!
find_window
win=$WIN
title=$(xdotool getwindowname "$win")
[[ $title == "voxtag - demo.voc" ]] || fail "window title: $title"
expect_screen DIFFERENT  # the scope sweeps
read -r red green yellow < <(colours "$WORK/b.png")
(( red > 200000 )) || fail "no red background in the window ($red pixels)"
(( green > 2000 )) || fail "no light-green values, bar or trace ($green pixels)"
(( yellow > 1000 )) || fail "no yellow texts ($yellow pixels)"

xdotool key --window "$win" Return
expect_screen SAME       # paused: the position stands, the scope shows the same bytes
xdotool key --window "$win" Return
expect_screen DIFFERENT
escape_ends "$win"
[[ $CODE == 0 ]] || fail "exit code $CODE after Escape"

# Another client destroys the window (xdotool windowclose): the server refuses the requests
# for it, which Xlib's default handler answers by ending the process with code 1. It plays on
# without the window instead, and a scheduled Esc ends it (late enough that a loaded machine
# finds the window before it).
VOXTANE_MACHINE="audio=null graphics=window keys=8:Esc" "$VOXTAG" "$DEMO" /R0 </dev/null >"$WORK/out" 2>"$WORK/err" &
VPID=$!
find_window
xdotool windowclose "$WIN"
wait "$VPID" && code=0 || code=$?
VPID=
[[ $code == 0 ]] || fail "exit code $code after the window was destroyed"
grep -q "refused a request for the window; playing on" "$WORK/err" || fail "no line about the window on standard error"

# The display goes away while playing: the sound plays on, the program says so, and an Esc
# typed on standard input (the keys without a terminal) ends it once it has. (A scheduled Esc
# could come before the program next touched the display on a loaded machine: it says nothing
# when it ends without touching it again.)
mkfifo "$WORK/keys"
VOXTANE_MACHINE="audio=null graphics=window" "$VOXTAG" "$DEMO" /R0 <"$WORK/keys" >"$WORK/out" 2>"$WORK/err" &
VPID=$!
exec 7>"$WORK/keys"
find_window
kill "$XPID"
wait "$XPID" 2>/dev/null || true
XPID=
for ((i = 0; i < 600; i++)); do
  grep -q "display went away" "$WORK/err" && break
  kill -0 "$VPID" 2>/dev/null || break
  sleep 0.05
done
printf '\033' >&7
voxtag_ends 20 "voxtag hangs after the display went away"
exec 7>&-
[[ $CODE == 0 ]] || fail "exit code $CODE after the display went away"
grep -q "display went away" "$WORK/err" || fail "no line about the display on standard error"

# A display that does not answer: the server is there but stopped, so the connection is taken
# and the setup never answered. Before the window is tried it must give up, not wait for good.
start_x
kill -STOP "$XPID"
VOXTANE_MACHINE="audio=null graphics=window keys=2:Esc" "$VOXTAG" "$DEMO" /R0 </dev/null >"$WORK/out" 2>"$WORK/err" &
VPID=$!
voxtag_ends 20 "voxtag waits for good on a display that does not answer"
[[ $CODE == 0 ]] || fail "exit code $CODE with a display that does not answer"
grep -q "the display $DISPLAY does not answer" "$WORK/err" || fail "no line about the silent display on standard error"
echo "PASS"

#!/usr/bin/env bash
# make install's rules into a DESTDIR under another prefix: the programs, pages, completion and
# examples land where they belong, the installed voxta runs, and the uninstall list removes
# every file again and only our own folders.
set -uo pipefail
build=$1
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

dest=$work/root prefix=/opt/voxtane-test
mkdir -p "$dest$prefix/bin"
touch "$dest$prefix/bin/someone-elses-program"
DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"; echo "FAIL: the install failed"; exit 1; }
cp "$build/install_manifest.txt" "$work/installed_files.txt"  # what make install keeps
top=$dest$prefix

for program in voxta voxtag dirvox; do
  [ -x "$top/bin/$program" ] || fail "bin/$program is not installed"
  [ -f "$top/share/bash-completion/completions/$program" ] || fail "no completion for $program"
done
for page in man1/voxta.1 man1/voxtag.1 man1/dirvox.1 man7/voxtane-machine.7; do
  [ -f "$top/share/man/$page.gz" ] || fail "share/man/$page.gz is not installed"
done
for file in demo.voc demo.wav; do
  [ -f "$top/share/doc/voxtane/examples/$file" ] || fail "the example $file is not installed"
done
# The file-manager bindings and whatever else examples/ holds, as they are in the source.
if [ -d "$src/examples" ]; then
  while IFS= read -r file; do
    cmp -s "$src/examples/$file" "$top/share/doc/voxtane/examples/$file" || fail "the example $file is not installed"
  done < <(cd "$src/examples" && find . -type f | sed 's|^\./||')
fi
[ -f "$top/share/doc/voxtane/copyright" ] || fail "no copyright file"
grep -q "^$prefix/" "$work/installed_files.txt" || fail "the list of installed files lacks the prefix"
grep -q "^$dest" "$work/installed_files.txt" && fail "the list of installed files holds DESTDIR"

# The installed program runs from its new place, and plays the installed demo sample.
"$top/bin/voxta" '/?' </dev/null >/dev/null 2>"$work/help.txt"
code=$?
[ $code -eq 0 ] || fail "installed voxta /? ended with $code"
grep -q "Voxtane for Multimedia" "$work/help.txt" || fail "installed voxta /? wrote no banner"
# (From the examples folder: a DOS command line holds at most 79 characters.)
(cd "$top/share/doc/voxtane/examples" && VOXTANE_MACHINE="clock=fast audio=wav:$work/demo.wav keys=1:Esc" \
  "$top/bin/voxta" demo.voc /1 </dev/null >/dev/null 2>"$work/play.txt")
code=$?
[ $code -eq 0 ] || fail "installed voxta did not play the demo (code $code): $(tail -2 "$work/play.txt")"
[ "$(stat -c %s "$work/demo.wav" 2>/dev/null || echo 0)" -gt 48000 ] || fail "the demo rendered no sound"

# Installed, voxtag finds the CGA driver file in share/voxtane (neither its bin/ folder nor the
# current one has it) and opens the graphics screen; without that file it cannot.
play_cga() {
  (cd "$top/share/doc/voxtane/examples" &&
    VOXTANE_MACHINE="clock=fast audio=null video=cga graphics=none keys=0.5:Esc snapshot=$work/cga.png" \
      "$top/bin/voxtag" demo.voc </dev/null >/dev/null 2>"$work/cga.txt")
}
for driver in CGA EGAVGA HERC; do
  [ -f "$top/share/voxtane/$driver.BGI" ] || fail "share/voxtane/$driver.BGI is not installed"
done
play_cga
code=$?
[ $code -eq 0 ] || fail "installed voxtag on a CGA ended with $code: $(tail -2 "$work/cga.txt")"
[ -s "$work/cga.png" ] || fail "installed voxtag on a CGA drew no graphics screen"
mv "$top/share/voxtane/CGA.BGI" "$work/CGA.BGI.away"
play_cga
code=$?
grep -q "cannot find BGI graphics driver CGA.BGI" "$work/cga.txt" && [ $code -eq 1 ] ||
  fail "voxtag on a CGA without its driver file ended with $code: $(tail -2 "$work/cga.txt")"
mv "$work/CGA.BGI.away" "$top/share/voxtane/CGA.BGI"

# Each installed program loads its media module from the library folder: asked for a sound
# server that is not there, it names the server's answer; without the module it plays silently
# and says that the module is missing.
module=$(find "$top/lib" -name voxtane-media.so 2>/dev/null | head -1)
[ -n "$module" ] && [ "$(basename "$(dirname "$module")")" = voxtane ] || fail "no lib/.../voxtane/voxtane-media.so"
play_pulse() {
  (cd "$top/share/doc/voxtane/examples" &&
    PULSE_SERVER="unix:$work/no-server" VOXTANE_MACHINE="audio=pulse graphics=none keys=0.2:Esc" \
      "$top/bin/$1" demo.voc /1 </dev/null >/dev/null 2>"$work/pulse.txt")
}
for program in voxta voxtag dirvox; do
  play_pulse $program || fail "installed $program with audio=pulse ended with $?: $(tail -2 "$work/pulse.txt")"
  grep -q "^audio: no sound server (PulseAudio: .*); playing silently" "$work/pulse.txt" &&
    ! grep -q "media module" "$work/pulse.txt" || fail "installed $program did not load its module: $(cat "$work/pulse.txt")"
done
if [ -n "$module" ]; then
  mv "$module" "$work/module.away"
  play_pulse voxta || fail "voxta without its module ended with $?: $(tail -2 "$work/pulse.txt")"
  grep -q "^audio: no sound server or device (no media module (voxtane-media.so is not installed)); playing silently" \
    "$work/pulse.txt" || fail "voxta without its module said: $(cat "$work/pulse.txt")"
  mv "$work/module.away" "$module"
fi

DESTDIR=$dest "$src/scripts/uninstall" "$work/installed_files.txt" || fail "the uninstall failed"
left=$(cd "$dest" && find . -type f ! -name someone-elses-program)
[ -z "$left" ] || fail "left after the uninstall: $left"
[ -d "$top/share/doc/voxtane" ] && fail "share/doc/voxtane is left after the uninstall"
[ -d "$top/share/voxtane" ] && fail "share/voxtane is left after the uninstall"
[ -n "$module" ] && [ -d "$(dirname "$module")" ] && fail "$(dirname "$module") is left after the uninstall"
[ -f "$top/bin/someone-elses-program" ] || fail "the uninstall removed a file that is not ours"

[ $failures -eq 0 ] && echo "install tree: all checks passed"
exit $((failures > 0))

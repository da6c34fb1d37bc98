#!/usr/bin/env bash
# The Debian package: built by CPack into a folder of its own, it depends on the package of
# every shared library the programs need (all present here), installs into a throw-away root
# with dpkg, runs from there, removes without a trace, and lintian finds no error in it.
set -uo pipefail
build=$1
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps lintian; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1 || {
  tail -20 "$work/cpack.log"; echo "FAIL: cpack failed"; exit 1; }
deb=$(ls "$work"/out/voxtane_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "FAIL: cpack made no package"; exit 1; }

# Each shared library the programs and their media module load comes from a package that the
# package depends on.
depends=$(dpkg-deb -f "$deb" Depends)
for program in voxta voxtag dirvox voxtane-media.so; do
  for library in $(objdump -p "$build/$program" | awk '/NEEDED/ { print $2 }'); do
    path=$(ldd "$build/$program" | awk -v lib="$library" '$1 == lib { print $3 }')
    owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(realpath "$path")" 2>/dev/null || dpkg -S "/usr$path" 2>/dev/null)
    owner=${owner%%:*}
    [ -n "$owner" ] || { fail "no package owns $library ($path)"; continue; }
    case ", $depends," in *", $owner "* | *", $owner,"*) ;; *) fail "$program needs $library of $owner; Depends: $depends" ;; esac
  done
done
# ... and every dependency is satisfied here, so the package installs on a system like this one.
IFS=',' read -ra items <<<"$depends"
for item in "${items[@]}"; do
  read -r name op version <<<"$(sed 's/[()]//g' <<<"$item")"
  have=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) || { fail "dependency $name is not installed"; continue; }
  [ -z "${op:-}" ] || dpkg --compare-versions "$have" "$op" "$version" || fail "$name $have is not $op $version"
done

# Install into an empty root of its own (its own dpkg database), run, remove.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --log=/dev/null --force-depends --force-not-root -i "$deb" >"$work/dpkg.log" 2>&1 ||
  fail "dpkg -i failed: $(tail -3 "$work/dpkg.log")"
"$root/usr/bin/voxta" '/?' </dev/null >/dev/null 2>"$work/help.txt"
code=$?
[ $code -eq 0 ] || fail "voxta /? from the package ended with $code"
grep -q "Voxtane for Multimedia" "$work/help.txt" || fail "voxta /? from the package wrote no banner"
# The installed voxta loads its media module: asked for a missing sound server it names the
# server's answer, not a missing module.
PULSE_SERVER="unix:$work/no-server" VOXTANE_MACHINE="audio=pulse keys=0.2:Esc" \
  "$root/usr/bin/voxta" "$root/usr/share/doc/voxtane/examples/demo.voc" /1 </dev/null >/dev/null 2>"$work/pulse.txt" ||
  fail "voxta from the package with audio=pulse ended with $?: $(tail -2 "$work/pulse.txt")"
grep -q "^audio: no sound server (PulseAudio: .*); playing silently" "$work/pulse.txt" &&
  ! grep -q "media module" "$work/pulse.txt" || fail "voxta from the package did not load its module: $(cat "$work/pulse.txt")"
[ -n "$(find "$root/usr/lib" -path '*/voxtane/voxtane-media.so')" ] || fail "the package does not install the media module"
for file in usr/bin/voxtag usr/bin/dirvox usr/share/man/man1/voxta.1.gz usr/share/man/man7/voxtane-machine.7.gz \
  usr/share/bash-completion/completions/voxta usr/share/doc/voxtane/copyright usr/share/doc/voxtane/changelog.gz \
  usr/share/voxtane/CGA.BGI usr/share/voxtane/EGAVGA.BGI usr/share/voxtane/HERC.BGI; do
  [ -f "$root/$file" ] || fail "the package does not install /$file"
done
dpkg --root="$root" --log=/dev/null --force-not-root -r voxtane >"$work/dpkg.log" 2>&1 ||
  fail "dpkg -r failed: $(tail -3 "$work/dpkg.log")"
left=$(cd "$root" && find . -mindepth 1 ! -path ./var ! -path ./var/lib ! -path './var/lib/dpkg*')
[ -z "$left" ] || fail "left after dpkg -r: $left"

lintian --allow-root --no-tag-display-limit "$deb" >"$work/lintian.txt" 2>&1
grep '^E:' "$work/lintian.txt" && fail "lintian reports errors"

[ $failures -eq 0 ] && echo "debian package: all checks passed ($(dpkg-deb -f "$deb" Package Version | tr '\n' ' '))"
exit $((failures > 0))

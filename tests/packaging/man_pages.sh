#!/usr/bin/env bash
# The manual pages: each one formats without a warning from man, the committed roff matches its
# scdoc source, and the machine settings page names exactly the keys that the completion offers,
# each of which the programs accept.
set -uo pipefail
build=$1
src=$(cd "$(dirname "$0")/../.." && pwd)
command -v man >/dev/null || { echo "skipped: man is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for page in voxta.1 voxtag.1 dirvox.1 voxtane-machine.7; do
  built=$build/man/$page
  [ -s "$built" ] || { fail "$page was not built"; continue; }
  # man reports troff's warnings on standard error; the page must have none.
  MANWIDTH=80 man --warnings -l "$built" >"$work/$page.txt" 2>"$work/$page.err"
  [ -s "$work/$page.err" ] && fail "$page: man warns: $(head -3 "$work/$page.err")"
  grep -q '^NAME' "$work/$page.txt" || fail "$page: no NAME section when formatted"
  # scdoc leaves _word_ as it is right behind a letter: such a placeholder was meant italic.
  grep -nE '[A-Za-z0-9]_[a-z]+_' "$work/$page.txt" && fail "$page: placeholders left with their underscores"
  # The gzip-compressed page that is installed holds the same page.
  cmp -s <(gzip -dc "$built.gz") "$built" || fail "$page.gz is not the page"
  if command -v scdoc >/dev/null; then
    cmp -s "$built" "$src/man/$page" || fail "man/$page is older than man/$page.scd: run make man"
  fi
done

# Every SEE ALSO and cross reference names a page that exists.
for ref in $(grep -oh '\*[a-z-]*\*([17])' "$src"/man/*.scd | sort -u); do
  name=${ref//\*/}
  case $name in mc\(1\) | ranger\(1\) | vifm\(1\) | tmux\(1\)) continue ;; esac  # other packages' pages
  [ -f "$src/man/$name.scd" ] || [ -f "$src/man/${name%(*}.${name//[^0-9]/}.scd" ] ||
    fail "a page refers to $name, which does not exist"
done

# The machine keys: the KEYS section of the page against the completion's list.
documented=$(sed -n '/^# KEYS/,/^# /p' "$src/man/voxtane-machine.7.scd" | grep '^\*' | grep -o '\*[a-z.]*=\*' |
  tr -d '*=' | sort | tr '\n' ' ')
completed=$(bash -c "source '$src/completion/voxtane.bash'; printf '%s\n' \$_voxtane_machine_keys" | sort | tr '\n' ' ')
[ "$documented" = "$completed" ] || fail "keys in the page: $documented; in the completion: $completed"
# A key that voxta does not know is reported as unknown; a documented one never is.
unknown_message() { VOXTANE_MACHINE="$1=" "$build/voxta" </dev/null 2>&1 >/dev/null | grep -c "unknown key"; }
[ "$(unknown_message no.such.key)" = 1 ] || fail "voxta does not report an unknown key as such"
for key in $documented; do
  [ "$(unknown_message "$key")" = 0 ] || fail "the page documents '$key', which voxta does not know"
done

[ $failures -eq 0 ] && echo "man pages: all checks passed"
exit $((failures > 0))

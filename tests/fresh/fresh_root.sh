#!/usr/bin/env bash
# The README's two commands on a machine that has nothing yet: a minimal Debian 12 root
# (debootstrap --variant=minbase, from the mirror of this machine's apt sources) gets git and
# make and a clone of this repository's HEAD, and then, as root inside it and with nothing
# else done by hand:
#  1. `make run` in a pseudo-terminal of 80x25 (a tmux pane of ours): it installs what it
#     needs, builds, and the demo starts playing (its status line moves); Esc ends it before
#     the demo's own end, with code 0, the final screen kept on the normal screen and the
#     terminal's modes as before (stty -g);
#  2. `make test`, without a terminal, as CI runs it: every suite passes.
# Skipped (77) only when the mirror cannot be reached. Needs root, debootstrap, tmux and git
# (scripts/setup test); the root and its mounts are removed on every way out.
# Usage: tests/fresh/fresh_root.sh [SOURCE_DIR]
set -uo pipefail

src=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
suite=bookworm
fail() { echo "FAIL: $*"; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot and mounts)"
for tool in debootstrap wget tmux git chroot; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup test installs it)"
done

# The mirror this machine installs from: the first of its deb822 sources, else sources.list.
mirror=
for sources in /etc/apt/sources.list.d/*.sources; do
  [ -f "$sources" ] || continue
  mirror=$(awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' "$sources")
  [ -n "$mirror" ] && break
done
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
[ -n "$mirror" ] || fail "no Debian mirror in this machine's apt sources"
mirror=${mirror%/}
# wget's 4 is a network failure (no route, no name, refused, timed out): the one skip.
reach_mirror() {
  wget -q --spider --timeout=30 --tries=2 "$mirror/dists/$suite/Release"
  case $? in
    0) ;;
    4) echo "SKIP: the mirror $mirror cannot be reached${1:+ ($1)}"; exit 77 ;;
    *) fail "the mirror $mirror answers, but not with $suite's Release file" ;;
  esac
}
reach_mirror
# A step that downloads and fails: a skip if the mirror went away meanwhile, else the failure.
download_failed() {
  reach_mirror "it went away during the check: $1"
  fail "$1"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/voxtane-fresh.XXXXXX")
root=$work/root
sock=voxtane-fresh-$$
step=
cleanup() {
  [ -z "$step" ] || kill -TERM -- "-$step" 2>/dev/null
  tmux -L "$sock" kill-server 2>/dev/null
  # Whatever still runs inside the root (a server a test left, a build) ends before its
  # mounts go.
  for pass in 1 2 3; do
    local left=()
    for proc in /proc/[0-9]*; do
      [[ $(readlink "$proc/root" 2>/dev/null) == "$root"* ]] && left+=("${proc#/proc/}")
    done
    [ ${#left[@]} -eq 0 ] && break
    kill -KILL "${left[@]}" 2>/dev/null
    sleep 1
  done
  # Deepest first: dev/pts before dev.
  awk -v r="$root" '$2 == r || index($2, r "/") == 1 {print $2}' /proc/self/mounts | sort -r |
    while read -r mount; do umount -l "$mount" || umount -f "$mount"; done
  if awk -v r="$root" 'index($2, r) == 1 {found = 1} END {exit !found}' /proc/self/mounts; then
    echo "WARN: mounts are left under $root: it is not removed"
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# A long step runs in a process group of its own, waited for so that a signal ends the check
# at once (the trap runs, and ends the group).
run_step() {
  set -m  # the job's own process group
  "$@" &
  step=$!
  set +m
  wait "$step"
  local code=$?
  step=
  return $code
}
elapsed() { echo "$((SECONDS - $1)) s"; }
inside() {  # COMMAND: as root in the fresh root, with a login's plain environment
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin ${TERM_FOR_RUN:+TERM=$TERM_FOR_RUN} \
    bash -c "$1"
}

t=$SECONDS
run_step debootstrap --variant=minbase "$suite" "$root" "$mirror" </dev/null >"$work/debootstrap.log" 2>&1 ||
  download_failed "debootstrap from $mirror: $(tail -n 3 "$work/debootstrap.log")"
echo "debootstrap $suite from $mirror: $(elapsed $t)"
# What a new machine has besides: the same apt sources (security and updates too), a name server.
rm -f "$root/etc/apt/sources.list"
cp /etc/apt/sources.list.d/*.sources "$root/etc/apt/sources.list.d/" 2>/dev/null ||
  cp /etc/apt/sources.list "$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Each bind is private: on a host whose mounts are shared (systemd's), the root's own /dev/shm
# would otherwise be mounted over the host's, and its unmounting unmount the host's.
bind() { mount --bind "$1" "$2" && mount --make-private "$2"; }
mount -t proc proc "$root/proc" && bind /sys "$root/sys" && bind /dev "$root/dev" && bind /dev/pts "$root/dev/pts" &&
  mount -t tmpfs tmpfs "$root/dev/shm" || fail "cannot mount into the root"

t=$SECONDS
run_step inside 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends git make' \
  </dev/null >"$work/apt.log" 2>&1 || download_failed "installing git and make: $(tail -n 5 "$work/apt.log")"
git clone -q "$src" "$root/root/voxtane" || fail "cannot clone $src"
echo "git and make installed, $(git -C "$src" rev-parse --short HEAD) cloned: $(elapsed $t)"

# 1. make run in a terminal. The pane's command notes the terminal's modes before and after,
# and make's code.
T() { tmux -L "$sock" "$@"; }
screen() { T capture-pane -p -t run 2>/dev/null; }
status() { screen | grep -F "Ratio:"; }
position() { status | sed -E 's/^ *Position:? *([0-9]*) *,.*/\1/'; }
shown_log() { sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/run.pane" | tr -d '\r' | grep -v '^\s*$' | tail -n 25; }
run_failed() { echo "--- the terminal, last lines:"; shown_log; fail "$*"; }
t=$SECONDS
{
  echo "root='$root'"
  declare -f inside
  echo "TERM_FOR_RUN=xterm-256color inside 'cd /root/voxtane && stty -g >/root/stty.before && make run; echo \$? >/root/run.code; stty -g >/root/stty.after'"
  echo "sleep 3600"
} >"$work/run.sh"
T -f /dev/null new-session -d -s run -x 80 -y 25 "bash '$work/run.sh'" || fail "tmux did not start"
T pipe-pane -t run "cat >>'$work/run.pane'"
# Packages, then the build: minutes on two cores.
deadline=$((SECONDS + 1500))
until [ -n "$(position)" ]; do
  if [ -f "$root/root/run.code" ]; then
    echo "--- the terminal, last lines:"; shown_log
    download_failed "make run ended with $(cat "$root/root/run.code") before the demo played"
  fi
  [ $SECONDS -lt $deadline ] || run_failed "the demo did not start within 25 minutes"
  sleep 1
done
echo "make run: the demo plays after $(elapsed $t)"
first=$(position)
deadline=$((SECONDS + 30))
until [ "$(position)" != "$first" ]; do
  [ $SECONDS -lt $deadline ] || run_failed "the demo's position stood at $first for 30 s"
  [ -f "$root/root/run.code" ] && run_failed "make run ended with $(cat "$root/root/run.code") while the demo played"
  sleep 0.2
done
screen | grep -qF "Playing: BUILD\\DEMO.VOC" || run_failed "the screen does not show the demo playing"
length=$(screen | sed -nE 's/.*FileLen: *([0-9]+).*/\1/p')
T send-keys -t run Escape
deadline=$((SECONDS + 30))
until [ -f "$root/root/stty.after" ]; do
  [ $SECONDS -lt $deadline ] || run_failed "make run did not end within 30 s of Esc"
  sleep 0.2
done
code=$(cat "$root/root/run.code")
[ "$code" = 0 ] || run_failed "make run ended with $code after Esc"
last=$(position)
[ -n "$last" ] || run_failed "the final screen did not stay in the terminal"
[ -n "$length" ] && [ "$last" -lt "$length" ] || run_failed "the demo was at its end ($last of $length bytes): Esc did not end it"
cmp -s "$root/root/stty.before" "$root/root/stty.after" || run_failed "the terminal's modes differ after make run"
[ "$(T display-message -p -t run '#{alternate_on}')" = 0 ] || run_failed "the terminal was left on the alternate screen"
echo "make run: Esc ended the demo at byte $last of $length, code 0, the terminal as before"
T kill-server

# 2. make test, as CI runs it.
t=$SECONDS
run_step inside 'cd /root/voxtane && make test' </dev/null >"$work/test.log" 2>&1
code=$?
echo "make test: $(elapsed $t), $(grep -E '^[0-9]+% tests passed' "$work/test.log" || echo 'no ctest summary')"
if [ $code -ne 0 ]; then
  # What ctest printed of each failed test, then the end (the build's error, or the summary).
  echo "--- make test, the failed tests:"
  awk '/\*\*\*|\(Failed\)|\(Timeout\)/ {show = 1} / +Start +[0-9]+:|^ *[0-9]+\/[0-9]+ Test +#.*Passed/ {show = 0} show' \
    "$work/test.log" | head -n 200
  echo "--- make test, last lines:"
  tail -n 30 "$work/test.log"
  download_failed "make test in the fresh root ended with $code"
fi
echo "PASS: make run and make test from nothing, $SECONDS s in all"

#!/usr/bin/env bash
# The priority of voxta's sound thread (audio=pulse), through a PulseAudio server of ours and a
# system bus of ours (a dbus-daemon at a socket in the test's folder, watched by dbus-monitor):
#  1. without CAP_SYS_NICE (dropped from the bounding set; RLIMIT_NICE at its default), the
#     thread that feeds the server asks RealtimeKit on the system bus for nice -11, for itself:
#     a thread of voxta other than its main one. With no such service there, voxta plays on
#     and does not complain;
#  2. with CAP_SYS_NICE (root), the thread takes nice -11 from the kernel and the bus hears
#     nothing.
# Skipped (77) when a tool is missing; as another user than root, 1 only, when the user's
# limits keep the kernel from granting -11.
set -uo pipefail
build=${1:?usage: pulse_realtime_kit.sh BUILD_DIR}
voxta=$build/voxta
source "$(dirname "$0")/lib/pulse.sh"

for tool in pulseaudio pactl dbus-daemon dbus-monitor setpriv; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -x "$voxta" ] || { echo "FAIL: build $voxta first"; exit 1; }
root=0
[ "$(id -u)" -eq 0 ] && root=1
if [ $root = 0 ] && [ "$(ulimit -e)" != 0 ] && { [ "$(ulimit -e)" = unlimited ] || [ "$(ulimit -e)" -ge 31 ]; }; then
  echo "SKIP: this user's RLIMIT_NICE lets the kernel grant nice -11"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/voxtane-rtkit.XXXXXX")
bus_pid=
monitor_pid=
player=
cleanup() {
  [ -z "$player" ] || kill "$player" 2>/dev/null
  [ -z "$monitor_pid" ] || kill "$monitor_pid" 2>/dev/null
  [ -z "$bus_pid" ] || kill "$bus_pid" 2>/dev/null
  for pid in $player $monitor_pid $bus_pid; do wait "$pid" 2>/dev/null || true; done
  pulse_stop
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile >"$work/bus.log" 2>&1 &
bus_pid=$!
poll 10 test -S "$work/bus" || { cat "$work/bus.log"; echo "FAIL: the bus did not start"; exit 1; }
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/bus
dbus-monitor --system "interface='org.freedesktop.RealtimeKit1'" >"$work/monitor.txt" 2>&1 &
monitor_pid=$!
# The monitor is in place once the bus has told it its name.
poll 10 grep -q "member=NameAcquired" "$work/monitor.txt" ||
  { cat "$work/monitor.txt"; echo "FAIL: the monitor did not start"; exit 1; }
pulse_start "$work" || exit 1

requests() { grep -c "member=MakeThreadHighPriority" "$work/monitor.txt"; }
nice_of() { sed 's/.*) //' "/proc/$1/task/$2/stat" 2>/dev/null | awk '{ print $17 }'; }
play() {  # play WRAPPER...: voxta on the COVOX for 4 s, in the background
  VOXTANE_MACHINE="audio=pulse keys=4:Esc" "$@" "$voxta" "$build/demo.wav" /1 </dev/null >/dev/null 2>"$work/stderr.txt" &
  player=$!
}
finish() {  # finish CASE: voxta ends by its Esc, with code 0 and no complaint (the screen goes to
  # standard error when there is no terminal; a complaint is a line of its own, "audio: ...")
  wait "$player"
  local code=$?
  player=
  [ $code -eq 0 ] || fail "$1: voxta ended with $code"
  grep -E "^(audio|voxta):" "$work/stderr.txt" && fail "$1: voxta complained"
}

# 1. Without CAP_SYS_NICE: the request, for a thread of voxta's own, at -11.
if [ $root = 1 ]; then play setpriv --bounding-set=-sys_nice; else play env; fi
if poll 10 grep -q "member=MakeThreadHighPriority" "$work/monitor.txt"; then
  thread=$(grep -A1 "member=MakeThreadHighPriority" "$work/monitor.txt" | awk '/uint64/ { print $2 }' | head -1)
  level=$(grep -A2 "member=MakeThreadHighPriority" "$work/monitor.txt" | awk '/int32/ { print $2 }' | head -1)
  [ "$level" = -11 ] || fail "asked for nice $level, not -11"
  [ -n "$thread" ] && [ -d "/proc/$player/task/$thread" ] && [ "$thread" != "$player" ] ||
    fail "asked for thread $thread, which is not one of voxta's ($(ls /proc/$player/task 2>/dev/null | tr '\n' ' '))"
else
  fail "without CAP_SYS_NICE, no request reached the bus: $(cat "$work/monitor.txt")"
fi
finish "without CAP_SYS_NICE"
[ "$(requests)" = 1 ] || fail "$(requests) requests for one run"

# 2. With CAP_SYS_NICE: a thread at -11, and no request.
if [ $root = 1 ]; then
  play env
  at_level() {
    local task
    for task in /proc/"$player"/task/*; do [ "$(nice_of "$player" "${task##*/}")" = -11 ] && return 0; done
    return 1
  }
  poll 10 at_level || fail "with CAP_SYS_NICE, no thread of voxta reached nice -11"
  finish "with CAP_SYS_NICE"
  [ "$(requests)" = 1 ] || fail "with CAP_SYS_NICE, voxta still asked the bus"
fi

[ $failures -eq 0 ] && echo "realtime kit: all checks passed"
exit $((failures > 0))

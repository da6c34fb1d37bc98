#!/usr/bin/env bash
# voxta's own PulseAudio stream (audio=pulse), through a server of ours with a null sink:
#  1. a 1 kHz tone played on the COVOX for 3 s is in the sink's monitor at its pitch, for as
#     long as it played;
#  2. the server killed while voxta plays: the run goes on silently at real-time pace to its
#     Esc, ends with code 0 and says so in one line on standard error;
#  3. (PulseAudio only) the same with audio=sdl through SDL's PulseAudio driver.
# With PIPEWIRE=1 the server is PipeWire's pulse server (pipewire, wireplumber, pipewire-pulse)
# instead of PulseAudio. Skipped (77) when the server's programs are not installed.
set -uo pipefail
build=${1:?usage: pulse_native.sh BUILD_DIR}
voxta=$build/voxta

for tool in pactl parec sox python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
if [ "${PIPEWIRE:-0}" = 1 ]; then
  for tool in pipewire wireplumber pipewire-pulse dbus-daemon; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
else
  command -v pulseaudio >/dev/null || { echo "SKIP: pulseaudio is not installed"; exit 77; }
fi
[ -x "$voxta" ] || { echo "FAIL: build $voxta first"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/voxtane-pulse-native.XXXXXX")
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home
mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"
pids=()
recorder=
cleanup() {
  [ -z "$recorder" ] || kill "$recorder" 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  # The servers are children of the script: gone once waited for, and only then can nothing
  # write into the folder while it is removed.
  [ -z "$recorder" ] || wait "$recorder" 2>/dev/null || true
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# poll, file_size and grown_past; its own server start is not used (this one is a child of
# the script, and may be PipeWire's).
source "$(dirname "${BASH_SOURCE[0]}")/lib/pulse.sh"
stream_playing() { pactl list short sink-inputs 2>/dev/null | grep -q .; }

start_server() {
  if [ "${PIPEWIRE:-0}" = 1 ]; then
    dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/bus" --nofork --nopidfile </dev/null >"$work/dbus.log" 2>&1 &
    pids+=($!)
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
    pipewire </dev/null >"$work/pw.log" 2>&1 &
    pids+=($!)
    # wireplumber and pipewire-pulse give up at once when PipeWire's socket is not there yet.
    poll 10 test -S "$XDG_RUNTIME_DIR/pipewire-0" || { echo "SKIP: PipeWire made no socket"; tail -n 5 "$work"/*.log; exit 77; }
    # Without bluetooth: its monitor needs systemd-logind, and wireplumber quits at the start
    # where there is none (a container, a fresh root: "failed to start systemd logind monitor").
    mkdir -p "$HOME/.config/wireplumber/bluetooth.lua.d"
    echo "bluez_monitor.enabled = false" >"$HOME/.config/wireplumber/bluetooth.lua.d/60-no-bluetooth.lua"
    XDG_CONFIG_HOME=$HOME/.config wireplumber </dev/null >"$work/wp.log" 2>&1 &
    pids+=($!)
    pipewire-pulse </dev/null >"$work/pwp.log" 2>&1 &
    server=$!
    pids+=($server)
    poll 10 pactl info >/dev/null 2>&1 || { echo "SKIP: PipeWire's pulse server did not answer"; tail -n 5 "$work"/*.log; exit 77; }
    # pipewire-pulse may answer before it can load modules ("Failure: Not supported" on a
    # loaded machine): ask again until the sink is there.
    vox_module=
    null_sink() {
      pactl list short sinks 2>/dev/null | grep -q vox && return 0
      [ -z "$vox_module" ] || return 1  # loaded: the sink is on its way
      vox_module=$(pactl load-module module-null-sink sink_name=vox 2>/dev/null) || vox_module=
      return 1
    }
    poll 10 null_sink || { echo "FAIL: PipeWire's pulse server made no null sink within 10 s"; exit 1; }
    # The default sink is kept in wireplumber's settings, which links the streams too: once it
    # takes the default, the graph is managed.
    poll 10 pactl set-default-sink vox 2>/dev/null || { echo "FAIL: wireplumber did not take the default sink within 10 s"; tail -n 5 "$work"/*.log; exit 1; }
  else
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --log-target=file:"$work/pa.log" \
      --load=module-native-protocol-unix --load="module-null-sink sink_name=vox" --load=module-always-sink \
      </dev/null >/dev/null 2>&1 &
    server=$!
    pids+=($server)
    poll 10 pactl info >/dev/null 2>&1 || { echo "FAIL: the PulseAudio server did not answer within 10 s"; exit 1; }
  fi
  pactl set-default-sink vox
}

start_server
sox -n -r 11025 -b 8 -e unsigned -c 1 -t raw "$work/tone.raw" synth 6 sine 1000 vol 0.8

# 1. The tone through the stream.
parec -d vox.monitor --format=s16le --rate=48000 --channels=1 >"$work/rec.raw" &
recorder=$!
poll 10 grown_past "$work/rec.raw" 0 || { echo "FAIL: parec recorded nothing within 10 s"; exit 1; }
code=0
VOXTANE_MACHINE="audio=pulse keys=3:Esc" timeout 60 "$voxta" "$work/tone.raw" /1 /S11025 </dev/null \
  >"$work/out" 2>"$work/err" || code=$?
if [ "$code" -ne 0 ] || grep -q '^audio:' "$work/err"; then
  echo "FAIL: voxta ended with code $code"
  sed 's/^/  | /' "$work/err" | tail -5
  exit 1
fi
poll 10 grown_past "$work/rec.raw" $(($(file_size "$work/rec.raw") + 48000)) || echo "WARN: parec recorded nothing more"
kill "$recorder"
wait "$recorder" 2>/dev/null
recorder=
python3 - "$work/rec.raw" "${PIPEWIRE:-0}" <<'PY' || exit 1
import array, sys
a = array.array('h'); a.frombytes(open(sys.argv[1], 'rb').read())
loud = [i for i, v in enumerate(a) if abs(v) > 3000]
if not loud:
    sys.exit('FAIL: the monitor recorded no tone')
first, last = loud[0], loud[-1]
seconds = (last - first) / 48000
# The tone's pitch from the median period between its rising crossings in the middle second
# (a late wake-up of a loaded machine may leave a gap; it must not move the pitch). The COVOX
# plays the file's bytes at 10999.8 a second at the default timer rate: the tone is 997.7 Hz.
mid = (first + last) // 2
piece = a[mid - 24000:mid + 24000]
rises, low = [], False
for i, v in enumerate(piece):  # with hysteresis: the held steps of the bytes ripple around zero
    if v < -1000:
        low = True
    elif v > 1000 and low:
        rises.append(i)
        low = False
periods = sorted(later - earlier for earlier, later in zip(rises, rises[1:]))
if not periods:
    sys.exit('FAIL: no tone in the middle second')
middle = periods[len(periods) // 4:3 * len(periods) // 4] or periods  # the middle half of the periods
crossings = round(48000 * len(middle) / sum(middle))
print('tone for %.2f s, %d Hz in the middle second' % (seconds, crossings))
# PipeWire's null sink wakes from its suspended state as the stream starts: the monitor misses
# the first part of the tone there, and its graph clock runs a few per mille off ours.
pipewire = sys.argv[2] == '1'
if not (1.5 if pipewire else 2.6) <= seconds <= 3.3:
    sys.exit('FAIL: the tone lasted %.2f s, not 3' % seconds)
if not 990 <= crossings <= (1010 if pipewire else 1005):
    sys.exit('FAIL: the tone is at %d Hz, not 998' % crossings)
PY

# server_goes_away NAME LINE ENV...: voxta plays with the settings ENV gives, the server is
# killed under it, and the run goes on silently at real-time pace to its Esc, ends with code 0
# and says LINE (the start of a line on standard error) once.
server_goes_away() {
  local name=$1 line=$2 code=0 started elapsed_ms lines
  shift 2
  started=$(date +%s%N)
  env "$@" timeout 60 "$voxta" "$work/tone.raw" /1 /S11025 </dev/null >"$work/out" 2>"$work/err" &
  player=$!
  pids+=($player)
  poll 10 stream_playing || { echo "FAIL: $name: the stream did not show up in the server"; exit 1; }
  kill -9 "$server"
  wait "$player" || code=$?
  elapsed_ms=$((($(date +%s%N) - started) / 1000000))
  lines=$(grep -c "^$line" "$work/err")
  echo "$name after the server went: code $code, ${elapsed_ms} ms, stderr: $(grep '^audio' "$work/err" | tr '\n' '|')"
  [ "$code" -eq 0 ] || { echo "FAIL: $name: voxta ended with code $code"; exit 1; }
  [ "$lines" -eq 1 ] || { echo "FAIL: $name: the loss of the server was said $lines times, not once"; exit 1; }
  # 3 s of emulated time at real-time pace, plus the start-up.
  [ "$elapsed_ms" -ge 2000 ] || { echo "FAIL: $name: the run took $elapsed_ms ms: time raced once the server was gone"; exit 1; }
}

# 2. The server goes away while voxta plays.
server_goes_away audio=pulse "audio: the sound server went away" VOXTANE_MACHINE="audio=pulse keys=3:Esc"

# 3. The same through SDL's PulseAudio driver (audio=sdl), on a server started again: SDL goes
# on at the device's pace, and the loss is said once at the end.
if [ "${PIPEWIRE:-0}" != 1 ]; then
  start_server
  server_goes_away audio=sdl "audio: the sound device went away (SDL: pulseaudio)" \
    VOXTANE_MACHINE="audio=sdl keys=3:Esc" SDL_AUDIODRIVER=pulseaudio
  echo "3 passed, 0 failed"
else
  echo "2 passed, 0 failed"
fi

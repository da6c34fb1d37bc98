#!/usr/bin/env bash
# sound_path_bench.sh BUILD_DIR [what...]: the real-time sound path measured through a
# PulseAudio server of our own with a null sink, side by side with other players in one run.
#   cpu        share of one core of the player and of the server over 20 s of playing (per-thread
#              schedstat; the median of 3 runs), and how often each wakes (context switches of
#              all its threads, a second)
#   first      first sound: from the process's start to the first sound in the sink's monitor
#              (median of 5 runs)
#   dropouts   runs of 10 s of a 1 kHz tone with a gap of 1 ms or more in the monitor (of RUNS,
#              default 30; BUSY=1 runs a parallel build of the project beside)
#   keys       key-to-ear: voxta in tmux, the keys 7 (mute) and 1 (COVOX) in turn, from
#              send-keys to the change in the monitor (median and 90th percentile of 20)
#   files      first sound of 4-minute 44.1 kHz 16-bit stereo songs as WAV, FLAC and MP3: voxta
#              converting (an empty cache each run), voxta from its cache, mpv and sox's play
#              (median of 5; a player that cannot play a file shows none)
# Players: voxta with audio=pulse (latency=$LATENCY if set) and audio=sdl, paplay, play (sox),
# mpv --no-video when installed. Only what is installed is measured. Default: cpu first.
set -uo pipefail
build=$(cd "${1:?usage: sound_path_bench.sh BUILD_DIR [cpu] [first] [dropouts] [keys]}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
shift
what=("$@")
[ ${#what[@]} -gt 0 ] || what=(cpu first)
voxta=$build/voxta
runs=${RUNS:-30}
latency=${LATENCY:+latency=$LATENCY}

work=$(mktemp -d "${TMPDIR:-/tmp}/voxtane-bench.XXXXXX")
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home
mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"
recorder=
builder=
servers=()
helpers=()
cleanup() {
  [ -z "$builder" ] || kill -- -"$builder" 2>/dev/null
  [ -z "$recorder" ] || kill "$recorder" 2>/dev/null
  for pid in "${servers[@]}" "${helpers[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${servers[@]}" "${helpers[@]}"; do wait "$pid" 2>/dev/null; done  # they write logs until gone
  tmux -L "voxbench$$" kill-server 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# PIPEWIRE=1: PipeWire's pulse server (pipewire, wireplumber and pipewire-pulse, on a session
# bus of their own; "server" is then the three together) instead of PulseAudio.
if [ "${PIPEWIRE:-0}" = 1 ]; then
  setsid dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/bus" --nofork --nopidfile </dev/null >/dev/null 2>&1 &
  helpers+=($!)
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  setsid pipewire </dev/null >"$work/pw.log" 2>&1 &
  servers+=($!)
  for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.05; done
  setsid wireplumber </dev/null >/dev/null 2>&1 &
  servers+=($!)
  setsid pipewire-pulse </dev/null >/dev/null 2>&1 &
  servers+=($!)
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  pactl load-module module-null-sink sink_name=vox >/dev/null
  for _ in $(seq 100); do pactl set-default-sink vox 2>/dev/null && break; sleep 0.05; done
else
  setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --log-target=file:"$work/pa.log" \
    --load=module-native-protocol-unix --load="module-null-sink sink_name=vox" --load=module-always-sink \
    </dev/null >/dev/null 2>&1 &
  servers+=($!)
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
fi
pactl set-default-sink vox || { echo "no server"; exit 1; }
echo "server: $(pactl info | sed -n 's/^Server Version: //p') ($(pactl info | sed -n 's/^Server Name: //p'))"

# The samples: the demo tune repeated to 30 s, and a 1 kHz tone of 12 s (8-bit raw, 11025 Hz).
sox "$build/demo.wav" "$work/long.wav" repeat 6 trim 0 30
sox -n -r 11025 -b 8 -e unsigned -c 1 -t raw "$work/tone.raw" synth 12 sine 1000 vol 0.8

cpu_ns() {  # cpu_ns PID...: their CPU time, all threads
  local s=0 t
  for t in $(printf '/proc/%s/task/*/schedstat ' "$@"); do s=$((s + $(cut -d' ' -f1 "$t" 2>/dev/null || echo 0))); done
  echo $s
}
switches() {
  local s=0 t
  for t in $(printf '/proc/%s/task/*/status ' "$@"); do
    s=$((s + $(awk '/ctxt_switches/ {n += $2} END {print n + 0}' "$t" 2>/dev/null || echo 0)))
  done
  echo $s
}

# player NAME FILE: starts the player on FILE in the background; its pid in $player_pid
player() {
  local name=$1 file=$2
  case $name in
    voxta-pulse) VOXTANE_MACHINE="audio=pulse $latency" "$voxta" "$file" /1 </dev/null >/dev/null 2>"$work/err" & ;;
    voxta-sdl) VOXTANE_MACHINE="audio=sdl" "$voxta" "$file" /1 </dev/null >/dev/null 2>"$work/err" & ;;
    paplay) paplay "$file" & ;;
    play) play -q "$file" 2>/dev/null & ;;
    mpv) mpv --no-video --really-quiet "$file" </dev/null & ;;
    voxta-convert) XDG_CACHE_HOME=$(mktemp -d "$work/cold.XXXXXX") VOXTANE_MACHINE="audio=pulse $latency" \
      "$voxta" "$file" /1 </dev/null >/dev/null 2>"$work/err" & ;;
    voxta-cached) XDG_CACHE_HOME=$work/warm VOXTANE_MACHINE="audio=pulse $latency" \
      "$voxta" "$file" /1 </dev/null >/dev/null 2>"$work/err" & ;;
  esac
  player_pid=$!
}
players=(voxta-pulse voxta-sdl)
command -v paplay >/dev/null && players+=(paplay)
command -v play >/dev/null && players+=(play)
command -v mpv >/dev/null && players+=(mpv)
[ -z "${PLAYERS:-}" ] || read -r -a players <<<"$PLAYERS"  # PLAYERS="voxta-pulse paplay": only these
cpu_runs=${CPU_RUNS:-3}

start_recorder() {
  parec -d vox.monitor --latency-msec=5 --format=s16le --rate=48000 --channels=1 >"$work/rec.raw" &
  recorder=$!
  for _ in $(seq 200); do [ "$(stat -c %s "$work/rec.raw")" -gt 9600 ] && break; sleep 0.02; done
}
stop_recorder() {
  sleep 0.3
  kill "$recorder" 2>/dev/null
  wait "$recorder" 2>/dev/null
  recorder=
}
recorded_frames() { echo $(($(stat -c %s "$work/rec.raw") / 2)); }

# The steal counters of the CPUs this bench may run on: "steal total" now, and the share of
# the time stolen since such a reading, in per cent.
bench_cpus=$(awk '/^Cpus_allowed_list/ {print $2}' /proc/self/status)
steal_here() {
  awk -v list="$bench_cpus" 'BEGIN {n = split(list, parts, ","); for (i = 1; i <= n; i++) {
      m = split(parts[i], r, "-"); for (c = r[1]; c <= (m > 1 ? r[2] : r[1]); c++) want["cpu" c] = 1 } }
    $1 in want {steal += $9; total += $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9} END {print steal, total}' /proc/stat
}
steal_since() {
  local now
  now=$(steal_here)
  awk -v a="$1" -v b="$now" 'BEGIN {split(a, x, " "); split(b, y, " ")
    printf "%.1f", (y[2] > x[2] ? 100 * (y[1] - x[1]) / (y[2] - x[2]) : 0)}'
}

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print (NR % 2 ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2)}'; }

for item in "${what[@]}"; do
  case $item in
    cpu)
      echo "== CPU share of one core over 20 s of playing (median of $cpu_runs); load: $(cut -d' ' -f1-3 /proc/loadavg)"
      printf '%-12s %10s %10s %12s %12s\n' player player server "player wakes" "server wakes"
      for p in "${players[@]}"; do
        results=()
        for _ in $(seq "$cpu_runs"); do
          player "$p" "$work/long.wav"
          sleep 3
          a=$(cpu_ns "$player_pid") s=$(cpu_ns "${servers[@]}") wa=$(switches "$player_pid") ws=$(switches "${servers[@]}")
          sleep 20
          b=$(cpu_ns "$player_pid") t=$(cpu_ns "${servers[@]}") wb=$(switches "$player_pid") wt=$(switches "${servers[@]}")
          kill "$player_pid" 2>/dev/null
          wait "$player_pid" 2>/dev/null
          results+=("$(echo "scale=3; ($b - $a) / 200000000" | bc) $(echo "scale=3; ($t - $s) / 200000000" | bc) $(((wb - wa) / 20)) $(((wt - ws) / 20))")
        done
        pm=$(printf '%s\n' "${results[@]}" | cut -d' ' -f1 | median)
        sm=$(printf '%s\n' "${results[@]}" | cut -d' ' -f2 | median)
        pw=$(printf '%s\n' "${results[@]}" | cut -d' ' -f3 | median)
        sw=$(printf '%s\n' "${results[@]}" | cut -d' ' -f4 | median)
        printf '%-12s %9s%% %9s%% %12s %12s\n' "$p" "$pm" "$sm" "$pw" "$sw"
      done
      ;;
    first | files)
      if [ "$item" = first ]; then
        echo "== first sound after the process starts, ms (median of 5)"
        files=("$work/long.wav")
        list=("${players[@]}")
      else
        echo "== first sound of 4-minute songs, ms (median of 5)"
        # Pink noise and a tone from the first sample on; the lossy encoders get floats.
        sox -D -n -r 44100 -b 16 -c 2 "$work/song.wav" synth 240 pinknoise synth 240 sine mix 440 vol 0.5
        sox -D "$work/song.wav" -e floating-point -b 32 "$work/song-float.wav"
        sndfile-convert "$work/song.wav" "$work/song.flac"
        sndfile-convert "$work/song-float.wav" "$work/song.mp3"
        files=("$work/song.wav" "$work/song.flac" "$work/song.mp3")
        list=(voxta-convert voxta-cached)
        command -v mpv >/dev/null && list+=(mpv)
        command -v play >/dev/null && list+=(play)
      fi
      for file in "${files[@]}"; do
      if [ "$item" = files ]; then  # the cache that voxta-cached starts from
        echo "-- $(basename "$file")"
        XDG_CACHE_HOME=$work/warm VOXTANE_MACHINE="clock=fast audio=null keys=0.5:Esc" "$voxta" "$file" /1 \
          </dev/null >/dev/null 2>&1
      fi
      for p in "${list[@]}"; do
        values=()
        for _ in 1 2 3 4 5; do
          start_recorder
          at=$(recorded_frames)
          player "$p" "$file"
          sleep 1.5
          kill "$player_pid" 2>/dev/null
          wait "$player_pid" 2>/dev/null
          stop_recorder
          values+=("$(python3 - "$work/rec.raw" "$at" <<'PY'
import array, sys
a = array.array('h'); a.frombytes(open(sys.argv[1], 'rb').read())
at = int(sys.argv[2])
first = next((i for i in range(at, len(a)) if abs(a[i]) > 300), None)
print('%.1f' % ((first - at) / 48.0) if first is not None else 'none')
PY
)")
        done
        printf '%-14s %8s   (%s)\n' "$p" "$(printf '%s\n' "${values[@]}" | grep -v none | median)" "${values[*]}"
      done
      done
      ;;
    dropouts)
      builder=
      if [ "${BUSY:-0}" = 1 ]; then
        rm -rf "$work/busy"
        # In a session of its own, so that the whole build, compilers too, ends with it.
        setsid bash -c 'cmake -S "$1" -B "$2" >/dev/null && while :; do cmake --build "$2" -j 8 >/dev/null 2>&1; rm -rf "$2"/CMakeFiles/*.dir/src; done' \
          _ "$source_dir" "$work/busy" &
        builder=$!
      fi
      echo "== runs of 10 s of a tone with a gap of 1 ms or more (of $runs)${builder:+, a parallel build beside}"
      # Time the host took from this machine's CPUs meanwhile (steal, in a virtual machine): a
      # CPU that is not running cannot answer the server, whatever the priority. Over all CPUs
      # for the whole section, and for each run over the CPUs this bench may run on (taskset).
      steal_before=$(awk '/^cpu / {print $9, $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9}' /proc/stat)
      for p in "${players[@]}"; do
        [[ $p == voxta-* ]] || continue
        bad=0
        steal_bad=() steal_good=()
        for _ in $(seq "$runs"); do
          start_recorder
          run_steal=$(steal_here)
          case $p in
            voxta-pulse) VOXTANE_MACHINE="audio=pulse $latency keys=10.5:Esc" "$voxta" "$work/tone.raw" /1 /S11025 </dev/null >/dev/null 2>&1 ;;
            voxta-sdl) VOXTANE_MACHINE="audio=sdl keys=10.5:Esc" "$voxta" "$work/tone.raw" /1 /S11025 </dev/null >/dev/null 2>&1 ;;
          esac
          stop_recorder
          gaps=$(python3 - "$work/rec.raw" <<'PY'
import array, sys
a = array.array('h'); a.frombytes(open(sys.argv[1], 'rb').read())
loud = [i for i in range(0, len(a)) if abs(a[i]) > 2000]
if not loud:
    print(1); sys.exit()
first, last = loud[0] + 4800, loud[-1] - 4800  # the tone's fade-in and fade-out aside
gaps, run = 0, 0
for i in range(first, last):
    run = run + 1 if abs(a[i]) < 300 else 0
    if run == 48:
        gaps += 1
print(gaps)
PY
)
          run_steal=$(steal_since "$run_steal")
          if [ "$gaps" -eq 0 ]; then
            steal_good+=("$run_steal")
          else
            bad=$((bad + 1))
            steal_bad+=("$run_steal")
          fi
        done
        echo "$p: $bad of $runs runs with a dropout"
        echo "   steal of CPU $bench_cpus in each run, %: with a dropout ${steal_bad[*]:--}; without $(printf '%s\n' "${steal_good[@]}" | sort -n | sed -n '1p;$p' | paste -sd- -)"
        awk -v before="$steal_before" '/^cpu / {split(before, b, " "); total = $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9
          if (total > b[2]) printf "   steal meanwhile: %.1f %% of the CPUs'"'"' time\n", 100 * ($9 - b[1]) / (total - b[2])}' /proc/stat
      done
      [ -z "$builder" ] || { kill -- -"$builder" 2>/dev/null; wait "$builder" 2>/dev/null; }
      ;;
    keys)
      command -v tmux >/dev/null || { echo "keys: tmux is not installed"; continue; }
      echo "== key-to-ear, ms: send-keys to the change in the monitor"
      for p in "${players[@]}"; do
        [[ $p == voxta-* ]] || continue
        case $p in
          voxta-pulse) machine="audio=pulse $latency" ;;
          voxta-sdl) machine="audio=sdl" ;;
        esac
        sock=voxbench$$
        start_recorder
        tmux -L "$sock" -f /dev/null new-session -d -s "$sock" -x 80 -y 25 \
          "env XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR HOME=$HOME VOXTANE_MACHINE='$machine' $voxta $work/tone.raw /1 /S11025"
        sleep 1.5
        marks=()
        for i in $(seq 20); do
          key=7
          [ $((i % 2)) -eq 0 ] && key=1
          sleep "0.$((RANDOM % 200 + 300))"
          marks+=("$(recorded_frames):$key")
          tmux -L "$sock" send-keys -t "$sock" "$key"
        done
        sleep 0.5
        tmux -L "$sock" send-keys -t "$sock" Escape
        sleep 0.3
        tmux -L "$sock" kill-server 2>/dev/null
        stop_recorder
        python3 - "$work/rec.raw" "${marks[@]}" <<'PY'
import array, sys
a = array.array('h'); a.frombytes(open(sys.argv[1], 'rb').read())
def envelope(i):  # peak to peak over one period of the tone (48 frames): a held level is no tone
    w = a[i:i + 48]
    return max(w) - min(w)
out = []
for mark in sys.argv[2:]:
    at, key = mark.split(':')
    at = int(at)
    want_loud = key == '1'
    i = at
    while i + 48 < len(a) and (envelope(i) > 6000) != want_loud:
        i += 12
    out.append((i - at) / 48.0)
out.sort()
print('median %.1f, p90 %.1f (of %d): %s' % (out[len(out) // 2], out[int(len(out) * 0.9)], len(out), ' '.join('%.0f' % v for v in out)))
PY
        echo "   ^ $p"
      done
      ;;
  esac
done

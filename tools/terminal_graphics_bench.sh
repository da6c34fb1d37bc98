#!/usr/bin/env bash
# terminal_graphics_bench.sh BUILD_DIR [SIZE] [RUNS]: voxtag's graphics screen drawn as
# symbols in tmux, beside a reference player, side by side in one run: voxtag on the demo
# (endless, /R0) with audio=null, and mpv --vo=tct showing a showwaves video (640x480, 20
# frames a second, the scope's light green on red) of the demo tune repeated to 30 s, with
# --ao=null (when mpv and ffmpeg are installed; they are only for this measure). Each runs in
# a tmux server of its own (own socket, SIZE cells, default 80x24, no client attached), all
# started together; over seconds 4 to 24 it prints, per player: its share of one core (summed
# over its threads from /proc/PID/task/*/schedstat), the bytes a second it wrote (/proc/PID/io
# wchar: the terminal's, nothing else is written), and its tmux server's share. RUNS (default
# 3) runs, one line each. TASKSET="taskset -c 7" pins the players (not the tmux servers);
# VOXTAG=PATH measures another voxtag (an older build) on the same demo.
set -uo pipefail
build=$(cd "${1:?usage: terminal_graphics_bench.sh BUILD_DIR [SIZE] [RUNS]}" && pwd)
size=${2:-80x24}
runs=${3:-3}
pin=${TASKSET:-}
voxtag=${VOXTAG:-$build/voxtag}
columns=${size%x*} rows=${size#*x}

work=$(mktemp -d "${TMPDIR:-/tmp}/voxtane-tgbench.XXXXXX")
sockets=()
cleanup() {
  local s
  for s in "${sockets[@]}"; do tmux -L "$s" kill-server 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

players=(voxtag)
if command -v mpv >/dev/null && command -v ffmpeg >/dev/null && command -v sox >/dev/null; then
  sox "$build/demo.wav" "$work/long.wav" repeat 6 trim 0 30
  ffmpeg -loglevel error -i "$work/long.wav" -filter_complex \
    "[0:a]showwaves=s=640x480:mode=point:rate=20:colors=0x55FF55,format=yuv420p[w];color=c=0xAA0000:s=640x480:r=20[bg];[bg][w]blend=all_mode=lighten:shortest=1[v]" \
    -map "[v]" -map 0:a -c:v libx264 -preset veryfast -c:a pcm_s16le "$work/waves.mkv" && players+=(mpv)
fi

# pid_cpu PID: nanoseconds on the processor, summed over the process's threads
pid_cpu() {
  local ns=0 t a b c
  for t in /proc/"$1"/task/*/schedstat; do
    read -r a b c <"$t" 2>/dev/null || continue
    ns=$((ns + a))
  done
  echo "$ns"
}
wchar() { awk '/^wchar/ {print $2}' /proc/"$1"/io 2>/dev/null || echo 0; }

for run in $(seq "$runs"); do
  declare -A ppid spid a_cpu a_srv a_io
  for name in "${players[@]}"; do
    sock="voxtgb$$-$run-$name"
    sockets+=("$sock")
    case $name in
      voxtag) cmd="env -u DISPLAY -u WAYLAND_DISPLAY VOXTANE_MACHINE=audio=null $pin $voxtag $build/demo.voc /R0" ;;
      mpv) cmd="$pin mpv --no-config --really-quiet --vo=tct --ao=null $work/waves.mkv" ;;
    esac
    tmux -L "$sock" -f /dev/null new-session -d -s bench -x "$columns" -y "$rows" "$cmd"
    spid[$name]=$(tmux -L "$sock" display-message -p -t bench '#{pid}')
    ppid[$name]=$(tmux -L "$sock" display-message -p -t bench '#{pane_pid}')
  done
  sleep 4
  for name in "${players[@]}"; do
    # The pane's process is the player itself (tmux runs the command through sh -c exec).
    a_cpu[$name]=$(pid_cpu "${ppid[$name]}")
    a_srv[$name]=$(pid_cpu "${spid[$name]}")
    a_io[$name]=$(wchar "${ppid[$name]}")
  done
  sleep 20
  line="run $run, $size:"
  for name in "${players[@]}"; do
    n=$(($(pid_cpu "${ppid[$name]}") - ${a_cpu[$name]}))
    m=$(($(pid_cpu "${spid[$name]}") - ${a_srv[$name]}))
    w=$(($(wchar "${ppid[$name]}") - ${a_io[$name]}))
    line+=$(awk -v n=$n -v m=$m -v w=$w -v name="$name" 'BEGIN {
        printf "  %s %.2f %% of a core, %.1f KB/s, its tmux %.2f %%;", name, n / 2e8, w / 20000, m / 2e8 }')
  done
  echo "$line"
  for name in "${players[@]}"; do tmux -L "voxtgb$$-$run-$name" kill-server 2>/dev/null; done
  unset ppid spid a_cpu a_srv a_io
done

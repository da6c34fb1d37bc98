#!/usr/bin/env bash
# idle_bench.sh BUILD_DIR [RUNS]: the idle floor with the status line live in tmux, side by side
# in one run: voxta on the demo (its loop raised to six passes, 30 s) with audio=null, and a
# reference player on the demo tune repeated to 30 s (mpv --no-video --ao=null when installed,
# else nothing). Each player runs in a tmux server of its own (own socket, 80x25), all started
# together; over seconds 4 to 24 it prints, per player: its share of one core (summed over its
# threads from /proc/PID/task/*/schedstat), its wake-ups a second (time slices, same source),
# the bytes a second it wrote (/proc/PID/io wchar: the terminal's, nothing else is written), and
# its tmux server's share and wake-ups. RUNS (default 3) runs, one line each.
# TASKSET="taskset -c 7" pins the players (not the tmux servers). KEYS=N (default 8) then
# measures key-to-screen N times: voxta idle for 1.5 s, Right or Left sent with tmux send-keys,
# the pane read until its speed figure changed (the time includes tmux's own reads).
set -uo pipefail
build=$(cd "${1:?usage: idle_bench.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-3}
pin=${TASKSET:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/voxtane-idle.XXXXXX")
sockets=()
cleanup() {
  local s
  for s in "${sockets[@]}"; do tmux -L "$s" kill-server 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# demo.voc's repeat block (type 6) holds the loop count: 5 plays the loop six times.
python3 - "$build/demo.voc" "$work/demo.voc" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
at = 26
while data[at] != 6:
    at += 4 + int.from_bytes(data[at + 1:at + 4], 'little')
data[at + 4:at + 6] = (5).to_bytes(2, 'little')
open(sys.argv[2], 'wb').write(data)
EOF
command -v sox >/dev/null && sox "$build/demo.wav" "$work/long.wav" repeat 6 trim 0 30

# pid_cpu PID: "ns slices" summed over the process's threads
pid_cpu() {
  local ns=0 slices=0 t a b c
  for t in /proc/"$1"/task/*/schedstat; do
    read -r a b c <"$t" 2>/dev/null || continue
    ns=$((ns + a)) slices=$((slices + c))
  done
  echo "$ns $slices"
}
wchar() { awk '/^wchar/ {print $2}' /proc/"$1"/io 2>/dev/null || echo 0; }

players=(voxta)
command -v mpv >/dev/null && [ -f "$work/long.wav" ] && players+=(mpv)

for run in $(seq "$runs"); do
  declare -A ppid spid a_cpu a_srv a_io
  for name in "${players[@]}"; do
    sock="voxidle$$-$run-$name"
    sockets+=("$sock")
    case $name in
      voxta) cmd="env VOXTANE_MACHINE=audio=null $pin $build/voxta $work/demo.voc" ;;
      mpv) cmd="$pin mpv --no-config --no-video --ao=null $work/long.wav" ;;
    esac
    tmux -L "$sock" -f /dev/null new-session -d -s idle -x 80 -y 25 "$cmd"
    spid[$name]=$(tmux -L "$sock" display-message -p -t idle '#{pid}')
    ppid[$name]=$(tmux -L "$sock" display-message -p -t idle '#{pane_pid}')
  done
  sleep 4
  for name in "${players[@]}"; do
    # The pane's process is the player itself (tmux runs the command through sh -c exec).
    a_cpu[$name]=$(pid_cpu "${ppid[$name]}")
    a_srv[$name]=$(pid_cpu "${spid[$name]}")
    a_io[$name]=$(wchar "${ppid[$name]}")
  done
  sleep 20
  line="run $run:"
  for name in "${players[@]}"; do
    read -r n0 s0 <<<"${a_cpu[$name]}"
    read -r n1 s1 <<<"$(pid_cpu "${ppid[$name]}")"
    read -r m0 t0 <<<"${a_srv[$name]}"
    read -r m1 t1 <<<"$(pid_cpu "${spid[$name]}")"
    io1=$(wchar "${ppid[$name]}")
    line+=$(awk -v n=$((n1 - n0)) -v s=$((s1 - s0)) -v m=$((m1 - m0)) -v t=$((t1 - t0)) \
      -v w=$((io1 - ${a_io[$name]})) -v name="$name" 'BEGIN {
        printf "  %s %.3f %% (%.0f wake-ups/s, %.0f B/s), tmux %.3f %% (%.0f/s);",
          name, n / 2e8, s / 20, w / 20, m / 2e8, t / 20 }')
  done
  echo "$line"
  for name in "${players[@]}"; do tmux -L "voxidle$$-$run-$name" kill-server 2>/dev/null; done
  unset ppid spid a_cpu a_srv a_io
done

keys=${KEYS:-8}
[ "$keys" -gt 0 ] || exit 0
sock="voxidle$$-keys"
sockets+=("$sock")
tmux -L "$sock" -f /dev/null new-session -d -s idle -x 80 -y 25 "env VOXTANE_MACHINE=audio=null $build/voxta $work/demo.voc"
speed() { tmux -L "$sock" capture-pane -p -t idle | grep -o "Speed: *[0-9]*"; }
sleep 3
times=()
for i in $(seq "$keys"); do
  sleep 1.5
  before=$(speed)
  key=Right
  [ $((i % 2)) = 0 ] && key=Left
  t0=$(date +%s%N)
  tmux -L "$sock" send-keys -t idle "$key"
  while [ "$(speed)" = "$before" ] && [ $(($(date +%s%N) - t0)) -lt 5000000000 ]; do :; done
  times+=($((($(date +%s%N) - t0) / 1000000)))  # 5000 or more: the key never showed
done
echo "key to screen, ms: ${times[*]}"

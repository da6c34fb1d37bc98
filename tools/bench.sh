#!/usr/bin/env bash
# The benchmarks and the fidelity measure in one run (`make bench`): each prints its figures.
# They are figures, not tests: nothing here fails when they move. The presenter's costs need a
# display or a terminal: they are left out, with a line that says so, when neither is there.
#   tools/bench.sh BUILD_DIR
set -euo pipefail
build=$1
tools=$build/tools
heading() { printf '\n== %s\n' "$*"; }

heading bench_tick: one timer tick on the fast clock
"$tools/bench_tick"
heading bench_render_device: the audio thread\'s loop, per output device
"$tools/bench_render_device" 60
heading bench_renderer: the renderer alone
"$tools/bench_renderer"
heading bench_pixels: the oscilloscope\'s pace on the real clock
"$tools/bench_pixels" 3
heading fidelity: each output device playing a 1 kHz tone
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$tools/fidelity" "$build/voxta" "$out"
heading bench_presenter: the graphics screen shown
if [ -n "${DISPLAY:-}" ]; then
  "$tools/bench_presenter" window 6
elif [ -t 1 ]; then
  "$tools/bench_presenter" terminal 6
else
  echo "skipped: no display (DISPLAY) and no terminal"
fi
heading terminal_graphics_bench: voxtag\'s screen as symbols in tmux, beside mpv --vo=tct
if command -v tmux >/dev/null; then
  "$(dirname "${BASH_SOURCE[0]}")/terminal_graphics_bench.sh" "$build" 80x24 1
else
  echo "skipped: tmux is not installed"
fi

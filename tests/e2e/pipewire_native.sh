#!/usr/bin/env bash
# voxta's own PulseAudio stream through PipeWire's pulse server (pipewire, wireplumber and
# pipewire-pulse of our own on a private session bus): the same checks as pulse_native.sh.
PIPEWIRE=1 exec bash "$(dirname "$0")/pulse_native.sh" "$@"

#!/usr/bin/env bash
# Replays the kept fuzz corpora through the fuzz targets (built with clang's libFuzzer and the
# address and undefined-behaviour sanitizers): every input that was ever interesting must still
# end cleanly. Skips when clang is not installed.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
command -v clang++ >/dev/null || { echo "clang++ not installed: skipped"; exit 0; }

common=("$src"/src/util/text.cpp "$src"/src/platform/machine/*.cpp "$src"/src/platform/machine/graphics/*.cpp "$src"/src/platform/host/host_file_system.cpp
        "$src"/src/platform/host/dos_names.cpp "$src"/src/platform/host/dos_errors.cpp
        "$src"/src/samples/disk_drv.cpp "$src"/src/samples/recognition.cpp "$src"/src/samples/voc_report.cpp)
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I"$src/src" -lpthread)

clang++ "${flags[@]}" -o "$out/fuzz_recognition" "$src/tests/fuzz/fuzz_recognition.cpp" "${common[@]}" &
clang++ "${flags[@]}" -o "$out/fuzz_params" "$src/tests/fuzz/fuzz_params.cpp" "${common[@]}" \
        "$src"/src/config/*.cpp &
clang++ "${flags[@]}" -o "$out/fuzz_keys" "$src/tests/fuzz/fuzz_keys.cpp" \
        "$src/src/platform/host/key_decoder.cpp" "$src/src/platform/machine/scan_codes.cpp" &
wait %1 && wait %2 && wait %3

cd "$out"
"$out/fuzz_recognition" -runs=0 "$src/tests/fuzz/corpus_recognition" 2>&1 | tail -2
"$out/fuzz_params" -runs=0 "$src/tests/fuzz/corpus_params" 2>&1 | tail -2
"$out/fuzz_keys" -runs=0 "$src/tests/fuzz/corpus_keys" 2>&1 | tail -2
echo "fuzz corpora replayed cleanly"

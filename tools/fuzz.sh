#!/usr/bin/env bash
# Builds the state-restore fuzz target with Clang in build-fuzz and runs it on its seed corpus: 8000 inputs
# from a fixed seed (the same run every time), or for KX1_FUZZ_SECONDS seconds of fresh inputs when that is
# set. Inputs it finds stay in build-fuzz/corpus; a failing input is written to build-fuzz/ and fails the script.
# Then builds the VST3, LV2 and CLAP modules with Clang in the same tree, and checks and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Sanitize -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz --target kx1_state_fuzzer -j"$(nproc)"

if [ -n "${KX1_FUZZ_SECONDS:-}" ]; then
    limit=(-max_total_time="$KX1_FUZZ_SECONDS")
else
    limit=(-runs=8000 -seed=1)
fi
mkdir -p build-fuzz/corpus
build-fuzz/kx1_state_fuzzer_artefacts/Sanitize/kx1_state_fuzzer "${limit[@]}" -rss_limit_mb=4096 \
    -artifact_prefix=build-fuzz/ -print_final_stats=1 build-fuzz/corpus tests/fuzz/corpus

# The three modules built with Clang too, in the same tree (GCC builds them in build/): checked for
# unresolved symbols and extra exports as the GCC build is, and the LV2 module run by the lilv host's
# life-cycle test.
cmake --build build-fuzz --target KX1_VST3 KX1_LV2 KX1_CLAP kx1_lv2_lifecycle_tests -j"$(nproc)"
ctest --test-dir build-fuzz --output-on-failure -R "^modules_(resolve_all_symbols|export_only_entry_points)$"
ctest --test-dir build-fuzz --output-on-failure -L lv2

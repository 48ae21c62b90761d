#!/usr/bin/env bash
# Builds the engine's unit tests, the CLAP module with its tests, the LV2 module with its lilv life-cycle
# test and the concurrency stress test under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan),
# and the stress test under ThreadSanitizer (build-tsan), and runs them. Only these targets (and the JUCE
# modules they compile) are built there.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
supp="$PWD/tests/sanitizers"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Sanitize -DKX1_SANITIZE=address,undefined
cmake --build build-asan -j"$jobs" --target kx1_tests kx1_clap_tests kx1_clap_wrapper_tests kx1_stress_tests \
    KX1_LV2 kx1_lv2_lifecycle_tests
# The CLAP tests open the editor: they need a display.
ASAN_OPTIONS="detect_leaks=1" LSAN_OPTIONS="suppressions=$supp/lsan.supp" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp" \
    xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir build-asan --output-on-failure -j"$jobs" -L "engine|clap|lv2|stress"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Sanitize -DKX1_SANITIZE=thread
cmake --build build-tsan -j"$jobs" --target kx1_stress_tests
TSAN_OPTIONS="halt_on_error=1 suppressions=$supp/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure -L stress

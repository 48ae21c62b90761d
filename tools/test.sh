#!/usr/bin/env bash
# Sets up the machine, checks the sources' formatting (tools/check_format.sh), builds, and runs every test
# (under a virtual display for the editor's tests), then the sanitizer runs (tools/sanitize.sh: build-asan and
# build-tsan) and a short run of the state-restore fuzz target (tools/fuzz.sh: build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/check_format.sh
tools/build.sh
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build --output-on-failure -j"$(nproc)"
tools/sanitize.sh
tools/fuzz.sh

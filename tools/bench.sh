#!/usr/bin/env bash
# Builds, then prints the signal path's CPU cost per audio second beside its targets.
# Arguments go to the table: --runs N (median of N runs, default 3), --seconds S (audio per run, default 1).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh > /dev/null
build/kx1_perf_table "$@"

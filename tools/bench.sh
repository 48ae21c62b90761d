#!/usr/bin/env bash
# Builds, then prints the signal path's CPU cost per audio second beside its targets, then the LV2 module
# beside the other multiband plug-ins installed (kx1_peer_table).
# Arguments go to both tables: --runs N (median of N runs, default 3), --seconds S (audio per run).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh > /dev/null
build/kx1_perf_table "$@"
echo
build/kx1_peer_table build/KX1_artefacts/Release/LV2/KX.1.lv2 "$@"

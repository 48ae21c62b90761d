#!/usr/bin/env bash
# Sets up the machine, builds, and installs the modules into ~/.vst3, ~/.lv2 and ~/.clap.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh
cmake --install build

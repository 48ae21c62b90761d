#!/usr/bin/env bash
# Installs every Debian package the build and the tests need; packages already present are skipped.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache
    juce-modules-source          # JUCE 7 with the VST3 and LV2 SDKs
    dpf-source                   # CLAP C ABI headers
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
    libxcomposite-dev            # editor tests: window contents kept while other windows cover them
    libxtst-dev                  # editor tests: the X server's pointer driven as a person's mouse (XTest)
    libfreetype-dev libfontconfig1-dev
    libfftw3-dev                 # FFTW for the impulse-response builds
    fonts-dejavu-core            # the editor's monospaced face (JUCE looks for DejaVu Sans Mono first)
    libgtest-dev googletest libbenchmark-dev
    clang libclang-rt-14-dev     # the state-restore fuzz target (libFuzzer, AddressSanitizer)
    clang-format                 # the formatting check of tools/test.sh (tools/check_format.sh)
    lilv-utils liblilv-dev       # lv2info and lilv's library, to read the LV2 bundle's description
    xvfb xauth                   # a display for editor tests
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
    echo "setup: all packages present"
fi

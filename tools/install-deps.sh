#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need (once; later runs only check).
set -euo pipefail

packages=(
    build-essential cmake pkg-config python3
    juce-modules-source juce-modules-source-data
    libcurl4-gnutls-dev
    libgtest-dev googletest libbenchmark-dev
    ccache
    xvfb xauth matchbox-window-manager
    libx11-dev libxtst-dev zlib1g-dev
    clang libclang-rt-14-dev
    fonts-lato
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

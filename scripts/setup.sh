#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again:
# apt-get runs only when something is missing, and "apt-get update" at most once.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libboost-dev libboost-program-options-dev libboost-filesystem-dev libboost-thread-dev
  libxml2-dev libxml2-utils zlib1g-dev libzip-dev libcurl4-openssl-dev libssl-dev
  clang libclang-rt-14-dev python3 zip unzip gzip util-linux coreutils procps openssl curl gdb strace
  # The windows: wxWidgets with its web view; Mesa and a font, which WebKit
  # needs although Debian only recommends them.
  libwxgtk3.2-dev libwxgtk-webview3.2-dev libgl1-mesa-dri fonts-dejavu-core
  # Window tests and the demo without a display: an X server, screenshots,
  # window search and keys, window properties, a window manager that gives
  # shown windows the keyboard focus.
  xvfb xauth xdotool imagemagick x11-utils openbox
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -y
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs what is needed, builds a release build and starts the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_TESTS=OFF -DKEL_BUILD_BENCH=OFF
cmake --build build/release -j "$(nproc)" --target launcher
exec build/release/app/launcher "$@"

#!/usr/bin/env bash
# Installs what is needed, builds a release build and starts the launcher in a
# local demo installation (build/demo): a "version.txt", two package archives
# in the content folder, and its own home folder, so nothing of the real
# user's settings is touched. Arguments are passed on to the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_TESTS=OFF -DKEL_BUILD_BENCH=OFF
cmake --build build/release -j "$(nproc)" --target launcher

demo=$PWD/build/demo
content=$demo/public_users_data/dynamic_content
if [[ ! -f $demo/version.txt ]]; then
  mkdir -p "$content" "$demo/home"
  printf '1.0.0.0\r\n' > "$demo/version.txt"
  python3 - "$content" <<'PY'
import sys, zipfile
for number in (1, 2):
    path = f"{sys.argv[1]}/dynamic_content{number:02d}.pak"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for i in range(3):
            z.writestr(f"planets/p{number}/tile{i}.dat", bytes([i]) * (1000 * (i + 1)))
PY
fi

cd "$demo"
export HOME=$demo/home XDG_CONFIG_HOME=$demo/home/.config XDG_RUNTIME_DIR=$demo/home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
exec "$OLDPWD/build/release/app/launcher" "$@"

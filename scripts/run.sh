#!/usr/bin/env bash
# Builds the launcher and runs it in a demo installation (build/demo) against
# local servers on 127.0.0.1 (web pages, update and download servers, router
# responder; tools/servers/demo_world.py), which stop when the launcher ends.
# The installation starts at version 1.0.0.0 and the servers offer 2.0.0.0:
# the first run updates the client through the updater program, restarts and
# ends ready to launch; later runs find nothing to update. "--fresh" starts
# over from version 1.0.0.0. Other arguments are passed on to the launcher.
#
# Without a display the window runs under Xvfb (language English, terms
# skipped), build/demo/screenshot.png is saved once it is ready, and Escape
# closes it.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
demo=$src/build/demo
install=$demo/install
title="Quorvane Vuzizura - Trailgate - localhost"

# Everything of the demo lives below build/demo, the home folder too.
home=$demo/home
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_DATA_HOME=$home/.local/share \
  XDG_RUNTIME_DIR=$home/run KEL_REGISTRY_DIR=$home/registry KEL_LOCK_DIR=$home/locks NO_AT_BRIDGE=1

# Waits until no launcher of the demo runs any more (a restart starts a new one).
wait_for_launchers() {
  local quiet=0
  for _ in $(seq 1 600); do
    if pgrep -f -- "$install/Trailgate.exe" >/dev/null; then quiet=0; else quiet=$((quiet + 1)); fi
    # Gone for a while: also past the gap between an old copy and its restart.
    if ((quiet >= 6)); then return 0; fi
    sleep 0.5
  done
  echo "run.sh: the launcher did not end" >&2
  return 1
}

first_line() { head -n 1 "$1" 2>/dev/null | tr -d '\r'; }
line_count() { if [[ -f $1 ]]; then wc -l < "$1"; else echo 0; fi; }

# Under Xvfb: run, wait for the ready window, save the screenshot, close it.
if [[ ${1:-} == --inside-xvfb ]]; then
  [[ -n ${KEL_DEMO_TRACE:-} ]] && set -x
  shift
  (cd "$install" && exec "$install/Trailgate.exe" --quiet "$@") &
  ready=0
  for _ in $(seq 1 240); do
    if [[ $(first_line "$install/version.txt") == 2.0.0.0 ]] &&
      xdotool search --name "^${title}\$" >/dev/null 2>&1; then
      # Ready once the router has answered the copy that shows this window.
      if [[ -z ${routerMark:-} ]]; then routerMark=$(line_count "$demo/logs/router.log"); fi
      if (($(line_count "$demo/logs/router.log") > routerMark)); then ready=1; break; fi
    fi
    sleep 0.5
  done
  if ((ready)); then
    sleep 2  # the page is painted a moment after it has loaded
    import -window root "$demo/screenshot.png"
    echo "run.sh: screenshot saved to $demo/screenshot.png"
  else
    echo "run.sh: the window did not become ready" >&2
  fi
  # Escape, as a user would; where the web page kept the key, the close box.
  xdotool key Escape
  for _ in 1 2 3 4 5 6; do
    pgrep -f -- "$install/Trailgate.exe" >/dev/null || break
    sleep 0.5
  done
  wid=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1 || true)
  if [[ -n $wid ]]; then python3 "$src/tools/x11/close_window.py" "$wid"; fi
  wait_for_launchers
  ((ready))
  exit $?
fi

scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_TESTS=OFF -DKEL_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "${KEL_JOBS:-$(nproc)}" --target launcher kel_updater

if [[ ${1:-} == --fresh ]]; then
  shift
  rm -rf "$demo"
fi
python3 tools/servers/demo_world.py prepare "$demo" build/release/app/launcher build/release/tools/QuorvaneUpdater.exe
mkdir -p "$XDG_RUNTIME_DIR" "$KEL_REGISTRY_DIR" "$demo/logs" && chmod 700 "$XDG_RUNTIME_DIR"

coproc SERVERS { exec python3 "$src/tools/servers/demo_world.py" serve "$demo"; }
servers_pid=$SERVERS_PID
servers_in=${SERVERS[1]}
stop_servers() {
  # End of input stops them all.
  eval "exec ${servers_in}>&-"
  wait "$servers_pid" 2>/dev/null || true
}
trap stop_servers EXIT
read -r ready <&"${SERVERS[0]}"
[[ $ready == READY ]] || { echo "run.sh: the demo servers did not start" >&2; exit 1; }
echo "run.sh: servers up (logs in $demo/logs); installed version $(first_line "$install/version.txt")"

status=0
if [[ -n ${DISPLAY:-} ]]; then
  (cd "$install" && "$install/Trailgate.exe" "$@") || status=$?
  wait_for_launchers || status=1
else
  # Unattended: English, no terms question.
  if [[ ! -f $KEL_REGISTRY_DIR/user.ini ]]; then
    printf '; kel-registry 1\n[SOFTWARE\\Tallisk\\localhost\\Language]\nLanguage=dword:1\n' > "$KEL_REGISTRY_DIR/user.ini"
  fi
  xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inside-xvfb "$@" || status=$?
fi
echo "run.sh: installed version now $(first_line "$install/version.txt")"
exit "$status"

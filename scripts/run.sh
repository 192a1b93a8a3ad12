#!/usr/bin/env bash
# Builds the launcher and runs it in a demo installation (build/demo, or
# KEL_DEMO_DIR) against local servers on 127.0.0.1 (web pages, update and
# download servers, router responder; tools/servers/demo_world.py), which stop
# when the launcher ends.
#
# The installation starts at version 1.0.0.0 and the servers offer 2.0.0.0,
# which brings the game-client stand-in and a small planet world (five
# planet packages and a shared one, a few MB made at the first start): the
# first run updates the client through the updater program, restarts, and
# fetches the required planet data into package archives in the background;
# the Planet Data page of the Tools sheet lists the other packages, and one
# chosen there is fetched when the sheet is closed with OK. Launch starts the
# stand-in. Later runs find nothing to update.
#
#   scripts/run.sh [--fresh] [--maintenance] [launcher arguments]
#       --fresh        starts over from version 1.0.0.0
#       --maintenance  the router reports maintenance from the start
#   scripts/run.sh maintenance on|off
#       the router of the running demo reports maintenance, or no more, to
#       the launcher's next question (at its start, after a game, and in its
#       periodic check)
#
# The servers and the launcher run in a network namespace of their own where
# the system allows it (tools/servers/private_net.py), so the launcher's
# fixed router port does not meet a test run's or another demo's (another
# demo needs another KEL_DEMO_DIR). Elsewhere the servers wait for the
# machine's port, bounded, and say so.
#
# Without a display the window runs under Xvfb (language English, terms
# skipped; the launcher's own output goes to build/demo/logs/launcher.log):
# once the window is ready and the required planet data is in, the script
# takes build/demo/screenshot.png, opens the Planet Data page and sees its
# tab selected (planets.png), checks the first planet offered that no run
# has chosen yet, closes the sheet with OK, waits for that package and shows
# the page again (planets-chosen.png), presses Launch and waits for the
# stand-in's start and exit records (in maintenance: sees that no start
# record comes), and closes the window with Escape. It says what it saw at
# each step, and its exit code is 0 only when every step happened.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
demo=${KEL_DEMO_DIR:-$src/build/demo}
install=$demo/install
content=$install/public_users_data/dynamic_content
title="Quorvane Vuzizura - Trailgate - localhost"
world() { python3 "$src/tools/servers/demo_world.py" "$@"; }

if [[ ${1:-} == maintenance ]]; then
  case ${2:-} in
    on) state=1 ;;
    off) state=0 ;;
    *) echo "usage: scripts/run.sh maintenance on|off" >&2; exit 2 ;;
  esac
  [[ -d $install ]] || { echo "run.sh: no demo in $demo" >&2; exit 1; }
  echo "$state" > "$demo/maintenance"
  echo "run.sh: the demo's router reports maintenance ${2} from now on; the launcher hears it when it next asks"
  exit 0
fi

# Everything of the demo lives below the demo folder, the home folder too.
home=$demo/home
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_DATA_HOME=$home/.local/share \
  XDG_RUNTIME_DIR=$home/run KEL_REGISTRY_DIR=$home/registry KEL_LOCK_DIR=$home/locks NO_AT_BRIDGE=1
# The game-client stand-in runs for ten seconds and notes its start.
export KEL_FAKE_CLIENT_MODE=${KEL_FAKE_CLIENT_MODE:-hold:10000} KEL_FAKE_CLIENT_LOG=$demo/logs/client.log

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

# Waits (bounded) until a command succeeds.
wait_until() {
  local tries=$1
  shift
  for _ in $(seq 1 "$tries"); do
    if "$@"; then return 0; fi
    sleep 0.5
  done
  return 1
}
planets_in() { [[ $(world check-planets "$demo" "$content" "$@") == OK ]]; }
window_of() { xdotool search --name "^$1\$" 2>/dev/null | tail -n 1; }
# A click at a point of a window's client area.
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
# A click at a distance from the bottom right corner of a window's client
# area: where the buttons of a layout that grows to its texts stay.
click_from_end() {
  local geometry w h
  geometry=$(xdotool getwindowgeometry --shell "$1")
  w=$(sed -n 's/^WIDTH=//p' <<<"$geometry")
  h=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
  click "$1" $((w - $2)) $((h - $3))
}
# Asked again at every try of wait_until, not once before it.
sheet_open() { [[ -n $(window_of Tools) ]]; }
sheet_closed() { [[ -z $(window_of Tools) ]]; }
shot() {
  if ! import -window root "$demo/$1"; then
    echo "run.sh: no screenshot could be taken for $demo/$1" >&2
    return 1
  fi
  echo "run.sh: screenshot saved to $demo/$1"
}
# The sheet underlines its selected tab in the theme's accent colour: read
# below a tab's click point whether that tab is the one selected.
tab_selected() {  # window, x, y of the tab's click point
  local accent="#3584e4" n
  n=$(import -window "$1" png:- 2>/dev/null | convert png:- -crop "100x4+$(($2 - 50))+$(($3 + 16))" +repage \
    -fill black +opaque "$accent" -fill white -opaque "$accent" -format '%[fx:int(mean*w*h)]' info: 2>/dev/null)
  ((${n:-0} >= 300))
}
# Records of the game-client stand-in's log: "start", "exit".
records() {
  local n
  n=$(grep -c "\"event\": \"$1\"" "$demo/logs/client.log" 2>/dev/null) || true
  echo "${n:-0}"
}
more_records() { (($(records "$1") > $2)); }
last_record() { grep "\"event\": \"$1\"" "$demo/logs/client.log" | tail -n 1; }
in_maintenance() { [[ $(cat "$demo/maintenance" 2>/dev/null) == 1 ]]; }

# Ready once the release is installed, its window is shown and the router
# has answered the copy that shows it.
window_ready() {
  [[ $(first_line "$install/version.txt") == 2.0.0.0 ]] && [[ -n $(window_of "$title") ]] || return 1
  if [[ -z ${routerMark:-} ]]; then routerMark=$(line_count "$demo/logs/router.log"); fi
  (($(line_count "$demo/logs/router.log") > routerMark))
}

# Opens the Tools sheet from the main window and its Planet Data page (the
# third tab); sets `sheet`.
open_planet_page() {
  click "$main" 120 38
  if ! wait_until 20 sheet_open; then
    echo "run.sh: the Tools sheet did not open" >&2
    return 1
  fi
  sheet=$(window_of Tools)
  click "$sheet" 270 26
  if ! wait_until 10 tab_selected "$sheet" 270 26; then
    echo "run.sh: the Tools sheet did not show its Planet Data page" >&2
    return 1
  fi
  sleep 2  # each row's status comes from the file collector
}

# The unattended road. Each step says what it saw; the first that fails ends it.
walk() {
  if ! wait_until 240 window_ready; then
    echo "run.sh: the window did not become ready: installed version $(first_line "$install/version.txt")," \
      "window ${title@Q} $([[ -n $(window_of "$title") ]] && echo shown || echo "not shown")," \
      "router questions seen: $(line_count "$demo/logs/router.log")" >&2
    return 1
  fi
  echo "run.sh: version 2.0.0.0 is installed, its window is shown and the router got its question"
  sleep 2  # the page is painted a moment after it has loaded
  shot screenshot.png || return 1
  main=$(window_of "$title")
  if ! wait_until 240 planets_in 9999 101; then
    echo "run.sh: the required planet data did not come: $(world check-planets "$demo" "$content" 9999 101)" >&2
    return 1
  fi
  echo "run.sh: the required planet data is in $content"
  sleep 2  # the packing-up that follows a download ends

  open_planet_page || return 1
  shot planets.png || return 1
  local pick row package
  pick=$(world next-planet "$demo" "$KEL_REGISTRY_DIR")
  if [[ $pick == NONE ]]; then
    echo "run.sh: every planet the page offers was chosen in an earlier run; none is left to choose" \
      "(scripts/run.sh --fresh starts over)" >&2
    return 1
  fi
  read -r row package <<<"$pick"
  if planets_in "$package"; then
    echo "run.sh: package $package, which is not chosen, is already in $content" >&2
    return 1
  fi
  click "$sheet" 30 $((148 + 23 * row))  # the row's check box; rows are 23 pixels apart
  sleep 1
  click_from_end "$sheet" 58 23  # OK
  if ! wait_until 20 sheet_closed; then
    echo "run.sh: the Tools sheet did not close with OK" >&2
    return 1
  fi
  echo "run.sh: clicked the check box of package $package (row $((row + 1)) of the Planet Data page), then OK;" \
    "the sheet closed"
  if ! wait_until 120 planets_in "$package"; then
    echo "run.sh: the planet chosen did not come: $(world check-planets "$demo" "$content" "$package")" >&2
    return 1
  fi
  echo "run.sh: the planet chosen (package $package) is in as well"
  sleep 2  # the packing-up again

  # The page once more: the chosen planet leads, fetched.
  open_planet_page || return 1
  shot planets-chosen.png || return 1
  click_from_end "$sheet" 149 23  # Cancel
  if ! wait_until 20 sheet_closed; then
    echo "run.sh: the Tools sheet did not close with Cancel" >&2
    return 1
  fi

  local starts exits
  starts=$(records start)
  exits=$(records exit)
  click_from_end "$main" 110 40  # Launch
  if in_maintenance; then
    sleep 10
    if more_records start "$starts"; then
      echo "run.sh: in maintenance, a click on Launch started the game client: $(last_record start)" >&2
      return 1
    fi
    echo "run.sh: in maintenance, a click on Launch started no game client (no start record in 10 s)"
    return 0
  fi
  if ! wait_until 120 more_records start "$starts"; then
    echo "run.sh: a click on Launch started no game client (no start record in 60 s)" >&2
    return 1
  fi
  echo "run.sh: Launch started the game-client stand-in: $(last_record start)"
  if ! wait_until 120 more_records exit "$exits"; then
    echo "run.sh: the game-client stand-in did not end (no exit record in 60 s)" >&2
    return 1
  fi
  echo "run.sh: the game-client stand-in ended: $(last_record exit)"
}

# Under Xvfb: run, wait for the ready window, show the planet-data road,
# launch, close.
if [[ ${1:-} == --inside-xvfb ]]; then
  [[ -n ${KEL_DEMO_TRACE:-} ]] && set -x
  shift
  # A window manager gives the shown window the keyboard focus, as on a desktop.
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  trap 'kill "$wm" 2>/dev/null || true' EXIT
  # The launcher's own output (a system without logind makes its sleep
  # inhibitor complain, for one) goes to a log; the terminal gets what this
  # script saw.
  echo "run.sh: the launcher's own output goes to $demo/logs/launcher.log"
  (cd "$install" && exec "$install/Trailgate.exe" --quiet "$@" >>"$demo/logs/launcher.log" 2>&1) &
  status=0
  walk || status=1
  # A failed step may leave the sheet open: Cancel it, then Escape the window.
  if [[ -n $(window_of Tools) ]]; then
    click_from_end "$(window_of Tools)" 149 23
    wait_until 20 sheet_closed || true
  fi
  xdotool key Escape
  if wait_for_launchers; then
    echo "run.sh: after Escape no launcher of the demo runs any more"
  else
    status=1
  fi
  ((status == 0)) || echo "run.sh: the walk did not complete (the launcher's output: $demo/logs/launcher.log)" >&2
  exit "$status"
fi

# The rest of the demo on a loopback of its own, where the system allows it.
if [[ ${1:-} == --inside-private-net ]]; then
  shift
else
  scripts/setup.sh
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_TESTS=OFF -DKEL_BUILD_BENCH=OFF >/dev/null
  cmake --build build/release -j "${KEL_JOBS:-$(nproc)}" --target launcher kel_updater kel_game_client
  if [[ ${1:-} == --fresh ]]; then
    shift
    rm -rf "$demo"
  elif [[ -d $demo && ! -f $demo/planets.json ]]; then
    echo "run.sh: $demo was made before the demo had planets: starting over"
    rm -rf "$demo"
  fi
  world prepare "$demo" build/release/app/launcher build/release/tools/QuorvaneUpdater.exe \
    build/release/tools/Quorvane.exe
  # A display reached over the network (ssh) is not there from a namespace.
  if [[ ${DISPLAY:-:} != :* ]]; then
    echo "run.sh: the display $DISPLAY is reached over the network: running on the machine's own loopback"
  elif python3 tools/servers/private_net.py --check; then
    exec python3 tools/servers/private_net.py "$0" --inside-private-net "$@"
  fi
  echo "run.sh: on the machine's own loopback the demo servers wait for the router port if it is taken"
fi

serve=(serve "$demo" --registry "$KEL_REGISTRY_DIR")
# Unattended: English, no language question.
[[ -z ${DISPLAY:-} ]] && serve+=(--language 1)
if [[ ${1:-} == --maintenance ]]; then
  shift
  serve+=(--maintenance)
else
  rm -f "$demo/maintenance"
fi
mkdir -p "$XDG_RUNTIME_DIR" "$KEL_REGISTRY_DIR" "$demo/logs" && chmod 700 "$XDG_RUNTIME_DIR"

coproc SERVERS { exec python3 "$src/tools/servers/demo_world.py" "${serve[@]}"; }
servers_pid=$SERVERS_PID
servers_in=${SERVERS[1]}
stop_servers() {
  # End of input stops them all.
  eval "exec ${servers_in}>&-"
  wait "$servers_pid" 2>/dev/null || true
}
trap stop_servers EXIT
read -r ready <&"${SERVERS[0]}"
[[ $ready == READY ]] || { echo "run.sh: the demo servers did not start: $ready" >&2; exit 1; }
echo "run.sh: servers up (logs in $demo/logs); installed version $(first_line "$install/version.txt")"

status=0
if [[ -n ${DISPLAY:-} ]]; then
  (cd "$install" && "$install/Trailgate.exe" "$@") || status=$?
  wait_for_launchers || status=1
else
  xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inside-xvfb "$@" || status=$?
fi
echo "run.sh: installed version now $(first_line "$install/version.txt")"
exit "$status"

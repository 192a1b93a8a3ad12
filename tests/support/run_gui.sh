#!/bin/sh
# Runs a window test program under an X server of its own, with a home and XDG
# folders of its own (WebKit and Mesa write caches there), no accessibility
# bus, wx assertions fatal, and the system libraries' leaks at exit
# suppressed. A window manager (openbox) runs on that server, so that a shown
# window is activated and takes the keyboard focus as on a desktop: without
# one, keys pressed with xdotool reach no window. Arguments: the program and
# its arguments. KEL_GUI_NO_WM=1 leaves the window manager out: windows are
# then placed and sized by their program alone.
#
# Where the system allows it, all of it runs in a network namespace of its
# own (tools/servers/private_net.py): the launcher's router port is fixed, and
# a test that serves it on 127.0.0.1 must not meet a demo or another test run
# there. Elsewhere the reason is printed and such a test waits for the port.
here=$(cd "$(dirname "$0")" && pwd)

# Second stage, on the X server: the window manager, then the program.
if [ "${1:-}" = --on-display ]; then
  shift
  ready="$KEL_GUI_DIR/wm-ready"
  if [ "${KEL_GUI_NO_WM:-}" = 1 ]; then
    "$@"
    exit $?
  fi
  openbox --sm-disable --startup "touch $ready" >"$KEL_GUI_DIR/wm.log" 2>&1 &
  wm=$!
  i=0
  while [ ! -e "$ready" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  if [ ! -e "$ready" ]; then
    echo "run_gui.sh: the window manager did not start" >&2
    cat "$KEL_GUI_DIR/wm.log" >&2
  fi
  "$@"
  status=$?
  kill "$wm" 2>/dev/null
  wait "$wm" 2>/dev/null
  exit $status
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/kel-gui.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT INT TERM
mkdir -p "$dir/home" "$dir/config" "$dir/cache" "$dir/data" "$dir/state" "$dir/run"
chmod 700 "$dir/run"
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" \
  XDG_DATA_HOME="$dir/data" XDG_STATE_HOME="$dir/state" XDG_RUNTIME_DIR="$dir/run" KEL_GUI_DIR="$dir"
export KEL_GUI_WRAPPED=1 NO_AT_BRIDGE=1 KEL_WX_ASSERT_ABORT=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
export LSAN_OPTIONS="suppressions=$here/lsan_gui.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
private_net="$here/../../tools/servers/private_net.py"
if [ "${KEL_PRIVATE_NET:-}" != 1 ] && ! python3 "$private_net" --check 2>"$dir/net.err"; then
  echo "run_gui.sh: $(cat "$dir/net.err"); tests that serve the router port wait for the machine's" >&2
  private_net=
fi
if [ -n "$private_net" ] && [ "${KEL_PRIVATE_NET:-}" != 1 ]; then
  python3 "$private_net" xvfb-run -a -s "-screen 0 ${KEL_GUI_SCREEN:-1024x768x24}" "$here/run_gui.sh" --on-display "$@"
else
  xvfb-run -a -s "-screen 0 ${KEL_GUI_SCREEN:-1024x768x24}" "$here/run_gui.sh" --on-display "$@"
fi

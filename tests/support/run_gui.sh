#!/bin/sh
# Runs a window test program under an X server of its own, with a home and XDG
# folders of its own (WebKit and Mesa write caches there), no accessibility
# bus, wx assertions fatal, and the system libraries' leaks at exit
# suppressed. Arguments: the program and its arguments.
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/kel-gui.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT INT TERM
mkdir -p "$dir/home" "$dir/config" "$dir/cache" "$dir/data" "$dir/state" "$dir/run"
chmod 700 "$dir/run"
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" \
  XDG_DATA_HOME="$dir/data" XDG_STATE_HOME="$dir/state" XDG_RUNTIME_DIR="$dir/run"
export KEL_GUI_WRAPPED=1 NO_AT_BRIDGE=1 KEL_WX_ASSERT_ABORT=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
export LSAN_OPTIONS="suppressions=$here/lsan_gui.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
xvfb-run -a -s "-screen 0 ${KEL_GUI_SCREEN:-1024x768x24}" "$@"

#!/usr/bin/env bash
# Start-up time and own peak memory of the launcher's main window, against
# the smallest wx program that shows the same web view on the same page in a
# dialog of the same size (bench/startup/WebViewReference.cpp).
#
#   bench/startup_compare.sh [RUNS] [BUILD-DIR]      (defaults: 10, build/release)
#
# Needs a build with the benchmarks and the user interface:
#   cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_TESTS=OFF -DKEL_BUILD_BENCH=ON
#   cmake --build build/release --target launcher kel_webview_reference kel_window_start_timer
#
# Everything runs under its own Xvfb (xvfb-run -a, no window manager), each
# program with its own HOME and XDG folders, against tools/servers/http_server.py
# on 127.0.0.1 serving the start page (and an update list that matches the
# installation, so the launcher has nothing to do). The launcher runs in a
# fixture installation whose "launcher.cfg" points it at that server, with
# the language already chosen and "--quiet" (no terms dialog).
#
# After one warm-up run of each (not counted), the two programs are started
# RUNS times each, alternating which goes first. kel_window_start_timer
# starts each one and takes, from outside: the time from process start to
# its window being mapped on the X server (found by title), and the
# program's own VmHWM (peak resident memory of that process, not of the web
# engine's processes) SETTLE seconds later (KEL_STARTUP_SETTLE, default 4),
# when the page has loaded and been painted. The timer also reads one pixel
# of the web view until it shows the page's background: the time to the page
# being painted, in both programs; the server's log, followed with time
# stamps, shows when each program asked for which page. Medians and the ratios
# launcher/reference are printed; the web engine's helper processes (the
# program's process group) and the sum of their VmHWM are shown beside, for
# information only. KEL_STARTUP_KEEP=1 keeps the run's folder
# (server log, raw lines of each run) and names it.
set -euo pipefail
runs=${1:-10}
build=$(cd "${2:-build/release}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
settle=${KEL_STARTUP_SETTLE:-4}

if [[ -z ${KEL_STARTUP_UNDER_XVFB:-} ]]; then
  export KEL_STARTUP_UNDER_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$runs" "$build"
fi

launcher=$build/app/launcher
reference=$build/bench/kel_webview_reference
timer=$build/bench/kel_window_start_timer
for program in "$launcher" "$reference" "$timer"; do
  [[ -x $program ]] || { echo "startup_compare.sh: $program is missing (see the build lines above)" >&2; exit 2; }
done
title="Quorvane Vuzizura - Trailgate"
# Near the lower right corner of the web view (client area 860x620, web view
# at 240,0, 620x540 in both): the start page's background once it is painted.
pixel=830,520,1d3557
reference_title="Web view reference"

dir=$(mktemp -d)
follower=
cleanup() {
  [[ -z $follower ]] || kill "$follower" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  wait 2>/dev/null || true
  if [[ -n ${KEL_STARTUP_KEEP:-} ]]; then echo "startup_compare.sh: files kept in $dir" >&2; else rm -rf "$dir"; fi
}
trap cleanup EXIT

# The site: the start page and an update list that names exactly what is installed.
site=$dir/site
install=$dir/install
mkdir -p "$site/(en)/trailgate" "$site/trailgate/qu" "$site/upd" "$install" "$dir/registry"
cat > "$site/(en)/trailgate/index.html" <<'HTML'
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Trailgate</title></head>
<body style="margin:0;background:#1d3557;color:#f1faee;font-family:sans-serif">
<div style="padding:40px"><h1 style="font-size:40px">Quorvane Vuzizura</h1>
<p style="font-size:20px">Welcome back, pilot. Your client is ready.</p></div>
</body></html>
HTML
# The page the update check shows while it runs, before the start page; its
# own colour, so that only the start page counts as painted.
sed -e 's/Welcome back, pilot. Your client is ready./Checking for updates./' -e 's/#1d3557/#2b2d42/' \
  "$site/(en)/trailgate/index.html" > "$site/trailgate/qu/patching.html"
printf '2.0.0.0\r\n' > "$install/version.txt"
python3 - "$install/version.txt" "$site/upd/client_files.xml" <<'PY'
import hashlib, sys
data = open(sys.argv[1], "rb").read()
sha = hashlib.sha1(data).hexdigest()
open(sys.argv[2], "w").write('<files version="2.0.0.0" client_crc="0" client_crc64="0">'
    '<file path="version.txt" sha1="%s" sha1_zip="%s" size="%d" size_zip="1"/></files>' % (sha, sha, len(data)))
PY
printf '; kel-registry 1\n[SOFTWARE\\Tallisk\\Quorvane Vuzizura\\Language]\nLanguage=dword:1\n' > "$dir/registry/user.ini"

mkfifo "$dir/server_in"
python3 "$here/tools/servers/http_server.py" "$site" --log "$dir/web.log" < "$dir/server_in" > "$dir/server_port" &
exec 3>"$dir/server_in"  # the server ends when this closes
for _ in $(seq 100); do grep -q PORT "$dir/server_port" 2>/dev/null && break; sleep 0.1; done
port=$(awk '/PORT/ {print $2}' "$dir/server_port")
[[ -n $port ]] || { echo "startup_compare.sh: the HTTP server did not start" >&2; exit 1; }
host=127.0.0.1:$port
# Each request the server logs, with the moment it was seen (CLOCK_MONOTONIC,
# as the timer's), so that the summary can say when the start page was asked for.
python3 - "$dir/web.log" "$dir/requests.txt" <<'PY' &
import json, os, sys, time
while not os.path.exists(sys.argv[1]):
    time.sleep(0.005)
log, out, part = open(sys.argv[1]), open(sys.argv[2], "a", buffering=1), ""
while True:
    part += log.readline()
    if not part.endswith("\n"):
        time.sleep(0.003)
        continue
    out.write("%.6f %s\n" % (time.monotonic(), json.loads(part)["path"]))
    part = ""
PY
follower=$!
cat > "$install/launcher.cfg" <<CFG
web.site.host=$host
web.update.url=http://$host/upd
web.probe.url=http://$host/
analytics.ip_url=http://$host/ip
analytics.collect_url=http://$host/collect
CFG
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

# Own home and XDG folders for each program, kept across its runs as a
# user's are (the warm-up run fills the caches).
with_home() {  # name, then the command
  local home=$dir/home-$1
  shift
  mkdir -p "$home/run" "$home/locks" && chmod 700 "$home/run"
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$home/run" \
    KEL_REGISTRY_DIR="$dir/registry" KEL_LOCK_DIR="$home/locks" "$@"
}

start_page_requests() {
  local n
  n=$(grep -c '"path": "/(en)/trailgate/?memory=' "$dir/web.log" 2>/dev/null || true)
  echo "${n:-0}"
}

# A run counts only when it succeeded and the server saw it ask for the start
# page: a window mapped without its page is not the start being measured. A
# run that does not count leaves its output as <file>.left-out.
counted_run() {  # name, output file, then the command
  local name=$1 out=$2 before
  shift 2
  before=$(start_page_requests)
  if ! "$@" > "$out"; then
    echo "startup_compare.sh: a run of the $name failed; it is left out" >&2
    mv "$out" "$out.left-out"
    return 0
  fi
  # The server logs a request once it has answered it; give the log a moment.
  for _ in $(seq 20); do (($(start_page_requests) > before)) && break; sleep 0.05; done
  if (($(start_page_requests) <= before)); then
    echo "startup_compare.sh: the $name did not request its start page in this run; it is left out" >&2
    mv "$out" "$out.left-out"
  fi
}
start_launcher() { (cd "$install" && with_home launcher "$timer" "$title" "$settle" --pixel "$pixel" -- "$launcher" --quiet); }
run_launcher() { counted_run launcher "$1" start_launcher; }  # output file
run_reference() {  # output file
  counted_run reference "$1" with_home reference "$timer" "$reference_title" "$settle" --pixel "$pixel" -- \
    "$reference" "$start_url" "$reference_title"
}

# Warm-up; the launcher's start-page request gives the reference its URL.
run_launcher "$dir/warm-launcher.txt"
start_url=$(python3 -c '
import json, sys
for line in open(sys.argv[1]):
    path = json.loads(line)["path"]
    if path.startswith("/(en)/trailgate/?memory="):
        print("http://" + sys.argv[2] + path)
        break
' "$dir/web.log" "$host")
if [[ -z $start_url ]]; then
  echo "startup_compare.sh: the launcher requested no start page; the reference loads the page without a query" >&2
  start_url="http://$host/(en)/trailgate/"
fi
run_reference "$dir/warm-reference.txt"

for i in $(seq "$runs"); do
  if ((i % 2)); then
    run_launcher "$dir/launcher-$i.txt"
    run_reference "$dir/reference-$i.txt"
  else
    run_reference "$dir/reference-$i.txt"
    run_launcher "$dir/launcher-$i.txt"
  fi
done

python3 - "$dir" "$runs" <<'PY'
import os, statistics, sys

folder, runs = sys.argv[1], int(sys.argv[2])
requests = []  # (moment, path without the query), in order
for line in open(f"{folder}/requests.txt"):
    at, path = line.rstrip("\n").split(" ", 1)
    requests.append((float(at), path.split("?")[0]))
starts = []
for name in ("launcher", "reference"):
    for i in range(1, runs + 1):
        path = f"{folder}/{name}-{i}.txt"
        for line in open(path if os.path.exists(path) else path + ".left-out"):
            if line.startswith("start "):
                starts.append(float(line.split()[1]))
starts.sort()

def read(name):
    rows = []
    for i in range(1, runs + 1):
        fields = {}
        if not os.path.exists(f"{folder}/{name}-{i}.txt"):
            left_out[name] += 1
            continue
        for line in open(f"{folder}/{name}-{i}.txt"):
            words = line.split()
            if words and words[0] == "start":
                fields.update(zip(words[0::2], words[1::2]))
            elif len(words) == 2:
                fields[words[0]] = words[1]
        if "mapped" not in fields:
            left_out[name] += 1
            continue
        start = float(fields["start"])
        row = {"mapped": float(fields["mapped"]) - start, "hwm": int(fields["vmhwm_kib"]) / 1024,
               "others": int(fields.get("others", 0)), "others_hwm": int(fields.get("others_hwm_kib", 0)) / 1024}
        for marker in ("shown", "loaded", "painted"):
            if marker in fields:
                row[marker] = float(fields[marker]) - start
        # Runs follow one another: a run's requests come before the next start.
        end = min([t for t in starts if t > start], default=float("inf"))
        row["requests"] = {}
        for at, path in requests:
            if start <= at < end:
                row["requests"].setdefault(path, at - start)
        rows.append(row)
    return rows

left_out = {"launcher": 0, "reference": 0}


def median(rows, key):
    values = [r[key] for r in rows if key in r]
    return statistics.median(values) if values else None

ours, ref = read("launcher"), read("reference")
for name, count in left_out.items():
    if count:
        print(f"{name}: {count} of {runs} runs left out (failed, or never asked for the start page)")
if not ours or not ref:
    sys.exit("startup_compare.sh: no complete run of " + ("the launcher" if not ours else "the reference"))


def spread(rows, key):
    values = [r[key] for r in rows if key in r]
    if not values:
        return f"{'-':>14}{'':14}"
    return f"{statistics.median(values):>14.3f} ({min(values):.3f}..{max(values):.3f})"


print(f"{'':11}{'runs':>5}{'window mapped s':>28}{'start page painted s':>28}{'VmHWM MiB':>11}{'helpers: n, VmHWM MiB':>24}")
print(f"{'':16}{'median (min..max)':>28}{'median (min..max)':>28}")
for label, rows in (("launcher", ours), ("reference", ref)):
    painted = sum(1 for r in rows if "painted" in r)
    print(f"{label:11}{len(rows):>5}{spread(rows, 'mapped')}{spread(rows, 'painted')}{median(rows, 'hwm'):>11.1f}"
          f"{median(rows, 'others'):>15.0f}, {median(rows, 'others_hwm'):.1f}"
          + ("" if painted == len(rows) else f"  (painted in {painted} runs only)"))
for label, rows in (("launcher", ours), ("reference", ref)):
    firsts = {}
    for r in rows:
        for path, at in r["requests"].items():
            firsts.setdefault(path, []).append(at)
    order = sorted(firsts, key=lambda path: statistics.median(firsts[path]))
    print(f"{label}'s requests (server log), median s after start: "
          + ", ".join(f"{path} {statistics.median(firsts[path]):.3f}" for path in order))
for marker in ("shown", "loaded"):
    value = median(ref, marker)
    if value is not None:
        print(f"reference, own mark '{marker}': median {value:.3f} s")
t = median(ours, "mapped") / median(ref, "mapped")
m = median(ours, "hwm") / median(ref, "hwm")
print(f"launcher/reference: window mapped {t:.2f}x (aim at most 1.5x), own peak memory {m:.2f}x (aim at most 1.3x)")
if median(ours, "painted") is not None and median(ref, "painted") is not None:
    print(f"launcher/reference: page painted {median(ours, 'painted') / median(ref, 'painted'):.2f}x")
PY

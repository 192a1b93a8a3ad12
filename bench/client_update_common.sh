# Shared part of bench/client_check_compare.sh and bench/client_download_compare.sh
# (sourced): a generated client release (bench/client_release.py) served by
# nginx on 127.0.0.1, the timing of labelled runs and the summary.
#
# The update runs without its one-second pause before a successful result is
# posted (kel_test_helper makes it 1 ms): that pause lets the player see the
# full bar and costs no work. Each update is timed as a whole process and,
# as "<label>-inside", from its start to its result within the process (the
# launcher runs it in a process that is already up). KEL_BENCH_BEFORE=<another kel_test_helper> adds
# its update to every repetition as "before", for a before/after figure from
# one run.
#
# Expects: helper (a release kel_test_helper), repeat, here (the source folder).
# Provides: dir, base (the server's address), url (the update address),
# release (the release helper), nfiles, tree_bytes, zip_bytes, timed, summary.
dir=$(mktemp -d -p "${KEL_BENCH_DIR:-/dev/shm}")  # KEL_BENCH_DIR=/var/tmp for a real disk
trap '[ -f "$dir/nginx.pid" ] && kill "$(cat "$dir/nginx.pid")" 2>/dev/null; rm -rf "$dir"' EXIT
release="$here/bench/client_release.py"
read -r nfiles tree_bytes zip_bytes < <(python3 "$release" make "$dir" "${KEL_BENCH_FILES:-300}" "${KEL_BENCH_MB:-262}" 42)
mkdir -p "$dir/reg"
source "$here/bench/nginx_site.sh"
start_nginx "$dir" "$dir/site" 2
base="http://127.0.0.1:$port"
url="$base/upd"
echo "<downloadServers><downloadServer>$base/</downloadServer></downloadServers>" > "$dir/site/upd/download_servers.xml"
for _ in $(seq 50); do [ -f "$dir/nginx.pid" ] && break; sleep 0.1; done
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1 KEL_REGISTRY_DIR="$dir/reg" TMPDIR="$dir/tmp"

declare -A times
# timed LABEL CHECK COMMAND...: runs COMMAND (output in $dir/last.out), then
# CHECK, which must print OK; only then does the time count.
timed() {
  local label=$1 check=$2 start end verdict
  shift 2
  start=$(date +%s.%N)
  "$@" > "$dir/last.out" 2> "$dir/last.err" || { echo "$label failed:" >&2; cat "$dir/last.err" >&2; exit 1; }
  end=$(date +%s.%N)
  verdict=$("$check")
  [ "$verdict" = OK ] || { echo "$label: wrong output: $verdict" >&2; exit 1; }
  times[$label]+="$(python3 -c "print(float('$end') - float('$start'))") "
  # The update's own time inside its process (without start-up and exit).
  if inside=$(sed -n 's/^update: \([0-9.]*\) ms$/\1/p' "$dir/last.err") && [ -n "$inside" ]; then
    times[$label-inside]+="$(python3 -c "print($inside / 1000)") "
  fi
}

# summary OURS REFERENCE [OTHERS...]: medians with their range, and the ratio
# ours/reference of each repetition (runs of one repetition ran back to back).
summary() {
  local args=()
  for label in "$@"; do [ -z "${times[$label]:-}" ] || args+=("$label" "${times[$label]}"); done
  python3 - "$tree_bytes" "$zip_bytes" "${args[@]}" <<'PY'
import statistics, sys
tree, zips = int(sys.argv[1]), int(sys.argv[2])
pairs = sys.argv[3:]
rows = {pairs[i]: [float(x) for x in pairs[i + 1].split()] for i in range(0, len(pairs), 2)}
labels = list(rows)
for label in labels:
    t = rows[label]
    print(f"{label:>14}: median {statistics.median(t) * 1000:8.1f} ms  (min {min(t) * 1000:.1f}, max {max(t) * 1000:.1f})")
ref = labels[1]
for ours in [labels[0]] + [label for label in labels[2:] if label.startswith(("update", "before"))]:
    ratios = sorted(a / b for a, b in zip(rows[ours], rows[ref]))
    print(f"{ours}/{ref}: median {statistics.median(ratios):.2f}x  (per repetition {ratios[0]:.2f}..{ratios[-1]:.2f}x, "
          f"{len(ratios)} repetitions)")
PY
}

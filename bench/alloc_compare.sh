#!/usr/bin/env bash
# Runs the allocation-heavy launcher paths with the small-block allocator and
# with the C library's allocator behind operator new, alternately, and prints
# the median time of each and their ratio (small-block / system; below 1 means
# the small-block allocator is faster).
#
#   bench/alloc_compare.sh [build/release]
set -euo pipefail
build=${1:-build/release}
args=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=json)
small=$(mktemp) system=$(mktemp)
trap 'rm -f "$small" "$system"' EXIT
"$build/bench/kel_alloc_bench" "${args[@]}" >"$small"
"$build/bench/kel_alloc_bench_system" "${args[@]}" >"$system"
python3 - "$small" "$system" <<'PY'
import json, sys
def medians(path):
    out = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name") == "median":
            out[b["run_name"]] = b["real_time"], b["time_unit"]
    return out
small, system = medians(sys.argv[1]), medians(sys.argv[2])
print(f"{'benchmark':40} {'small-block':>12} {'system':>12} {'ratio':>7}")
for name, (t, unit) in small.items():
    s, _ = system[name]
    print(f"{name:40} {t:10.3f}{unit:>2} {s:10.3f}{unit:>2} {t / s:7.3f}")
PY

#!/usr/bin/env bash
# Runs the allocation-heavy launcher paths with the small-block allocator and
# with the C library's allocator behind operator new, alternating the two
# programs round by round so that a change of machine load hits both, and
# prints the median time of each and their ratio (small-block / system; below
# 1 means the small-block allocator is faster).
#
#   bench/alloc_compare.sh [build folder, default build/release] [rounds, default 7]
set -euo pipefail
build=${1:-build/release}
rounds=${2:-7}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for ((r = 0; r < rounds; ++r)); do
  "$build/bench/kel_alloc_bench" --benchmark_format=json >"$out/small.$r"
  "$build/bench/kel_alloc_bench_system" --benchmark_format=json >"$out/system.$r"
done
python3 - "$out" "$rounds" <<'PY'
import json, statistics, sys
folder, rounds = sys.argv[1], int(sys.argv[2])
def times(kind):
    out = {}
    for r in range(rounds):
        for b in json.load(open(f"{folder}/{kind}.{r}"))["benchmarks"]:
            out.setdefault(b["name"], ([], b["time_unit"]))[0].append(b["real_time"])
    return {name: (statistics.median(ts), unit) for name, (ts, unit) in out.items()}
small, system = times("small"), times("system")
print(f"{'benchmark (median of %d rounds)' % rounds:40} {'small-block':>12} {'system':>12} {'ratio':>7}")
for name, (t, unit) in small.items():
    s, _ = system[name]
    print(f"{name:40} {t:10.3f}{unit:>2} {s:10.3f}{unit:>2} {t / s:7.3f}")
PY

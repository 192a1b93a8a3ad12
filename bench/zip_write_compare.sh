#!/usr/bin/env bash
# One writer appending 128 MiB of entries (4 KiB, 64 KiB, 1 MiB each) into
# one package, commit included, against the floor: a plain write loop of the
# same bytes in the same sizes into one file (in kel_bench, same run) and
# `dd` of 128 MiB in the same block sizes, all on the same file system.
# "framed" is the write loop with each piece preceded by as many bytes as a
# package puts before an entry's data, in the same call. Medians of REPEAT
# runs; the ratios are the package writer over the write loops.
#
#   bench/zip_write_compare.sh build/release/bench/kel_bench [DIR] [REPEAT]
#     DIR: where the files go (default /tmp); REPEAT: runs per case (default 9)
set -euo pipefail
bench=$(realpath "${1:?path to a release kel_bench}")
dir=$(realpath "${2:-/tmp}")
repeat=${3:-9}
work=$(mktemp -d -p "$dir")
trap 'rm -rf "$work"' EXIT
echo "file system of $dir: $(df -T "$dir" | awk 'NR==2 {print $2 " on " $1}')"

KEL_BENCH_DIR="$work" "$bench" --benchmark_filter='ZipAppendStream|PlainWriteStream' \
  --benchmark_repetitions="$repeat" --benchmark_enable_random_interleaving=true --benchmark_format=json > "$work/bench.json"

for bs in 4096 65536 1048576; do
  for _ in $(seq "$repeat"); do
    rm -f "$work/dd.out"
    LC_ALL=C dd if=/dev/zero of="$work/dd.out" bs="$bs" count=$((134217728 / bs)) 2>&1 |
      awk -v bs="$bs" '/copied/ {for (i = 1; i <= NF; ++i) if ($(i+1) ~ /^s,?$/) print bs, $i}'
  done
done > "$work/dd.txt"
rm -f "$work/dd.out"

python3 - "$work/bench.json" "$work/dd.txt" <<'PY'
import json, statistics, sys
runs = json.load(open(sys.argv[1]))['benchmarks']
rates, cpu = {}, {}
for r in runs:
    if r.get('run_type') != 'iteration':
        continue
    rates.setdefault(r['run_name'], []).append(r['bytes_per_second'] / 1e6)
    # On a shared machine the thread's own CPU time (user and system) moves
    # less than the wall clock; both count the same bytes.
    cpu.setdefault(r['run_name'], []).append(
        r['bytes_per_second'] * r['real_time'] / r['cpu_time'] / 1e6)
dd = {}
for line in open(sys.argv[2]):
    bs, secs = line.split()
    dd.setdefault(int(bs), []).append(134217728 / float(secs) / 1e6)
reps = len(next(iter(rates.values())))
for title, table in (('wall clock', rates), ('CPU time of the writing thread', cpu)):
    med = {k: statistics.median(v) for k, v in table.items()}
    print(f"MB/s of entry data by {title}, medians of {reps} runs")
    print(f"{'entry':>8} {'package':>9} {'pkg mixed':>10} {'loop':>7} {'framed':>7} {'dd':>7}"
          f" {'pkg/loop':>9} {'mixed/loop':>11} {'pkg/framed':>11}")
    for size, label in ((4096, '4 KiB'), (65536, '64 KiB'), (1048576, '1 MiB')):
        pkg = med[f'BM_ZipAppendStream/entry:{size}/mixedcase:0/real_time']
        mixed = med[f'BM_ZipAppendStream/entry:{size}/mixedcase:1/real_time']
        loop = med[f'BM_PlainWriteStream/entry:{size}/framed:0/real_time']
        framed = med[f'BM_PlainWriteStream/entry:{size}/framed:1/real_time']
        d = f"{statistics.median(dd[size]):7.0f}" if table is rates else f"{'-':>7}"
        print(f"{label:>8} {pkg:9.0f} {mixed:10.0f} {loop:7.0f} {framed:7.0f} {d}"
              f" {pkg / loop:9.2f} {mixed / loop:11.2f} {pkg / framed:11.2f}")
PY

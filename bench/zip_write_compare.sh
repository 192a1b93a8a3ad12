#!/usr/bin/env bash
# One writer storing 128 MiB as entries of 4 KiB, 64 KiB and 1 MiB into a new
# package, commit included, against the floor: a plain write loop of the same
# bytes in the same sizes into one file, on the same file system. The two
# alternate, one process per run, timed inside around the writing alone.
# Every file written is checked before its time counts: the package by
# Python's zipfile (every name in order, every CRC-32, the bytes of all
# entries together equal to the stream they were cut from) and `unzip -t`,
# the plain file byte for byte against the stream.
#
#   bench/zip_write_compare.sh build/release/bench/kel_package_write [DIR] [REPEAT]
#     DIR: where the files go (default /tmp); REPEAT: pairs per size (default 7)
set -euo pipefail
writer=$(realpath "${1:?path to a release kel_package_write}")
dir=$(realpath "${2:-/tmp}")
repeat=${3:-7}
work=$(mktemp -d -p "$dir")
trap 'rm -rf "$work"' EXIT
echo "file system of $dir: $(df -T "$dir" | awk 'NR==2 {print $2 " on " $1}')"

python3 - "$writer" "$work" "$repeat" <<'PY'
import hashlib, os, statistics, subprocess, sys, zipfile
writer, work, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3])
stream = os.path.join(work, 'stream.bin')
out = os.path.join(work, 'out')
total = 128 << 20

def run(mode, size, copy=False):
    if os.path.exists(out):
        os.remove(out)
    args = [writer, mode, str(size), out] + ([stream] if copy else [])
    r = subprocess.run(args, capture_output=True, text=True)
    words = r.stdout.split()
    if r.returncode != 0 or len(words) != 4 or words[0] != 'seconds':
        sys.exit(f'{mode} {size}: failed: {r.returncode} {r.stdout!r} {r.stderr!r}')
    return float(words[1]), float(words[3])

def check(mode, size):
    if mode == 'loop':
        with open(out, 'rb') as a, open(stream, 'rb') as b:
            if a.read() != b.read():
                sys.exit(f'loop {size}: the file differs from the stream')
        return
    count = total // size
    want = ['territories/t1/generated/planets/p1/%d/tile_%d.bin' % (k % 61, k) for k in range(count)]
    h = hashlib.sha1()
    with zipfile.ZipFile(out) as z:
        infos = z.infolist()
        if [i.filename for i in infos] != want:
            sys.exit(f'package {size}: wrong names')
        if z.testzip() is not None:
            sys.exit(f'package {size}: a CRC-32 does not match')
        for i in infos:
            h.update(z.read(i))
    if h.digest() != stream_sha1:
        sys.exit(f'package {size}: the entries differ from the stream')
    u = subprocess.run(['unzip', '-tqq', out], capture_output=True, text=True)
    if u.returncode != 0:
        sys.exit(f'package {size}: unzip -t: {u.stdout} {u.stderr}')

run('loop', 4096, copy=True)
with open(stream, 'rb') as f:
    stream_sha1 = hashlib.sha1(f.read()).digest()

print(f"seconds of the writing (wall clock, and CPU time of the writing thread), medians of {repeat} pairs;")
print("ratio = package / loop per pair, median (min - max)")
print(f"{'entry':>8} {'package':>9} {'loop':>9} {'ratio':>19} {'cpu pkg':>9} {'cpu loop':>9} {'cpu ratio':>19}")
def spread(v):
    return f"{statistics.median(v):5.2f} ({min(v):4.2f} - {max(v):4.2f})"
for size, label in ((4096, '4 KiB'), (65536, '64 KiB'), (1048576, '1 MiB')):
    wall = {'package': [], 'loop': []}
    cpu = {'package': [], 'loop': []}
    for k in range(repeat):
        for mode in (('package', 'loop') if k % 2 == 0 else ('loop', 'package')):
            w, c = run(mode, size)
            check(mode, size)
            wall[mode].append(w)
            cpu[mode].append(c)
    ratios = [p / l for p, l in zip(wall['package'], wall['loop'])]
    cpu_ratios = [p / l for p, l in zip(cpu['package'], cpu['loop'])]
    print(f"{label:>8} {statistics.median(wall['package']):9.4f} {statistics.median(wall['loop']):9.4f}"
          f" {spread(ratios):>19} {statistics.median(cpu['package']):9.4f} {statistics.median(cpu['loop']):9.4f}"
          f" {spread(cpu_ratios):>19}", flush=True)
PY

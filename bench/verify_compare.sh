#!/usr/bin/env bash
# The package check of the validation worker (open with Repair, Write and
# Check, verify every entry against its descriptor, commit) on one package
# of 10,000 entries and about 1 GB, page cache warm, against `cat` of the
# same file to /dev/null. The two alternate, each timed from outside as a
# whole process; every run of the check must report all entries kept and
# leave the file untouched. A last, untimed run on a copy with one damaged
# entry must drop exactly that entry and leave a package that Python's
# zipfile and `unzip -t` accept.
#
#   bench/verify_compare.sh build/release/bench/kel_package_check [DIR] [REPEAT] [ENTRIES] [ENTRY_BYTES]
#     DIR: where the package goes (default /tmp); REPEAT: runs of each (default 9)
set -euo pipefail
checker=$(realpath "${1:?path to a release kel_package_check}")
dir=$(realpath "${2:-/tmp}")
repeat=${3:-9}
entries=${4:-10000}
entry_bytes=${5:-100000}
work=$(mktemp -d -p "$dir")
trap 'rm -rf "$work"' EXIT
echo "file system of $dir: $(df -T "$dir" | awk 'NR==2 {print $2 " on " $1}')"

python3 - "$checker" "$work" "$repeat" "$entries" "$entry_bytes" <<'PY'
import os, statistics, struct, subprocess, sys, time, zipfile, zlib
checker, work, repeat, n, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
descs = os.path.join(work, 'program_data', 'file_descs')
os.makedirs(descs)
pak = os.path.join(work, 'check.pak')

def count(k):
    return struct.pack('<H', k) if k < 0x8000 else struct.pack('<HH', 0xc000 | (k >> 16), k & 0xffff)

def cstr(b):
    return count(len(b)) + b

# Stored entries cut from a pool of random bytes, each at its own place.
pool = os.urandom(size + 65536)
records, central = [], []
with open(pak, 'wb') as f:
    for i in range(n):
        name = b'territories/bench/%03d/e%05d.bin' % (i % 101, i)
        at = (i * 7919) % 65536
        data = pool[at:at + size]
        crc = zlib.crc32(data)
        off = f.tell()
        f.write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 0, 0, 0, 0, 0, crc, size, size, len(name), 0) + name)
        f.write(data)
        central.append(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0, 0, 0, 0, 0, 0, crc, size, size,
                                   len(name), 0, 0, 0, 0, 0, off) + name)
        records.append(cstr(name) + struct.pack('<IIIIHH', crc, crc, size, size, 0, 0) + cstr(b'1'))
    d = b''.join(central)
    doff = f.tell()
    f.write(d + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, n, n, len(d), doff, 0))
open(os.path.join(descs, 'check.xbc'), 'wb').write(struct.pack('<H', 1) + count(n) + b''.join(records))
folder = os.path.join(work, 'program_data') + '/'
total = os.path.getsize(pak)
print(f'package: {n} entries, {total / 1e6:.0f} MB')

def ours():
    before = os.stat(pak)
    t = time.perf_counter()
    r = subprocess.run([checker, folder, pak], capture_output=True, text=True)
    took = time.perf_counter() - t
    after = os.stat(pak)
    words = r.stdout.split()
    if r.returncode != 0 or words[:2] != ['entries', str(n)]:
        sys.exit(f'check: wrong result: {r.returncode} {r.stdout!r} {r.stderr!r}')
    if (after.st_size, after.st_mtime_ns) != (before.st_size, before.st_mtime_ns):
        sys.exit('check: the package changed')
    return took

def cat():
    t = time.perf_counter()
    with open(os.devnull, 'wb') as null:
        r = subprocess.run(['cat', pak], stdout=null)
    took = time.perf_counter() - t
    if r.returncode != 0:
        sys.exit('cat failed')
    return took

cat()  # warm the page cache
ours()
times = {'check': [], 'cat': []}
for k in range(repeat):
    order = ('check', 'cat') if k % 2 == 0 else ('cat', 'check')
    for side in order:
        if side == 'check':
            times['check'].append(ours())
        else:
            times['cat'].append(cat())
ratios = [a / b for a, b in zip(times['check'], times['cat'])]
for label in ('check', 'cat'):
    v = times[label]
    print(f'{label:>7}: median {statistics.median(v) * 1000:7.1f} ms  min {min(v) * 1000:7.1f}  max {max(v) * 1000:7.1f}'
          f'  ({total / statistics.median(v) / 1e9:.2f} GB/s)')
print(f'check/cat per pair: median {statistics.median(ratios):.3f}  min {min(ratios):.3f}  max {max(ratios):.3f}'
      f'  ({repeat} pairs, alternating)')

# The check must see damage: one flipped byte drops exactly that entry.
with zipfile.ZipFile(pak) as z:
    victim = z.infolist()[n // 2]
with open(pak, 'r+b') as f:
    f.seek(victim.header_offset + 30 + len(victim.filename) + size // 2)
    b = f.read(1)
    f.seek(-1, 1)
    f.write(bytes([b[0] ^ 0x40]))
r = subprocess.run([checker, folder, pak], capture_output=True, text=True)
if r.returncode != 0 or r.stdout.split()[:2] != ['entries', str(n - 1)]:
    sys.exit(f'damaged package: wrong result {r.stdout!r}')
with zipfile.ZipFile(pak) as z:
    names = set(z.namelist())
    if victim.filename in names or len(names) != n - 1 or z.testzip() is not None:
        sys.exit('damaged package: wrong entries after the check')
if subprocess.run(['unzip', '-tqq', pak], capture_output=True).returncode != 0:
    sys.exit('damaged package: unzip -t fails after the check')
print('damaged entry dropped, the rest intact (zipfile, unzip -t)')
PY

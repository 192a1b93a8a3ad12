#!/usr/bin/env python3
"""A small planet-data world for the content download tests, and its check.

  content_world.py make ROOT SERVE SEED [FILES]
      ROOT/program_data/planet_list.xbc and file_descs/*.xbc, a package
      archive already holding some entries (right, wrong, convertible, moved,
      foreign, listed as corrupt), corrupt_files.lst, a stray *.repair, and
      SERVE/dynamic_content/<lower-cased path>_<stored CRC-32> with the stored
      bytes of every described file. ROOT/manifest.json says what a complete
      run must leave and which files it must fetch.
  content_world.py verify ROOT
      Reads every package archive with zipfile, struct, zlib, hashlib and
      unzip -t against the manifest; prints OK or the faults found.

Written from the archive, descriptor and cipher formats alone; no code of
the program under test is used.
"""

import hashlib
import json
import os
import random
import struct
import subprocess
import sys
import urllib.parse
import zipfile
import zlib

LOCAL = struct.Struct('<IHHHHHIIIHH')
CENTRAL = struct.Struct('<IHHHHHHIIIHHHHHII')
END = struct.Struct('<IHHHHIIH')
KEY = bytes.fromhex('7f3a91c2e8054bd6a1c07e9253f4b8d0')
DROP = 768
# data-format id -> (compressed, cipher kind)
FORMATS = {0: (0, 0), 2: (1, 1), 4: (0, 1), 8: (1, 0)}

CONTENT = 'out/public_users_data/dynamic_content'


def count(n):
    if n < 0x8000:
        return struct.pack('<H', n)
    if n < 0x400000:
        return struct.pack('<HB', 0x8000 | (n >> 8), n & 0xff)
    return struct.pack('<HH', 0xc000 | (n >> 16), n & 0xffff)


def cstr(b):
    if isinstance(b, str):
        b = b.encode()
    return count(len(b)) + b


def deflate9(b):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(b) + c.flush()


def cipher(data, salt):
    """The package-entry cipher: RC4 keyed by MD5(key + salt), exchanges by
    three XORs (so a byte exchanged with itself becomes 0), 768 bytes dropped."""
    k = hashlib.md5(KEY + struct.pack('<I', salt)).digest()
    s = list(range(256))

    def xswap(a, b):
        s[a] ^= s[b]
        s[b] ^= s[a]
        s[a] ^= s[b]

    j = 0
    for i in range(256):
        j = (j + s[i] + k[i % len(k)]) & 255
        xswap(i, j)
    i = j = 0
    out = bytearray(len(data))
    for n in range(DROP + len(data)):
        i = (i + 1) & 255
        j = (j + s[i]) & 255
        xswap(i, j)
        byte = s[(s[i] + s[j]) & 255]
        if n >= DROP:
            out[n - DROP] = data[n - DROP] ^ byte
    return bytes(out)


def encode(plain, fid):
    comp, ciph = FORMATS[fid]
    crc = zlib.crc32(plain)
    stored = deflate9(plain) if comp else plain
    if ciph:
        stored = cipher(stored, crc)
    return stored


def pak(entries):
    """entries: (name, method, crc, size, stored bytes); the archive layout
    the packages use: version 0, no flags, no time, no extra fields."""
    out = bytearray()
    records = bytearray()
    for name, method, crc, usize, stored in entries:
        n = name.encode()
        off = len(out)
        out += LOCAL.pack(0x04034b50, 0, 0, method, 0, 0, crc, len(stored), usize, len(n), 0) + n + stored
        records += CENTRAL.pack(0x02014b50, 0, 0, 0, method, 0, 0, crc, len(stored), usize, len(n),
                                0, 0, 0, 0, 0, off) + n
    d = len(out)
    out += records + END.pack(0x06054b50, 0, 0, len(entries), len(entries), len(records), d, 0)
    return bytes(out)


def request_path(name, scrc):
    # Lower-cased, each part percent-encoded (letters, digits and $-_.!*'(),
    # kept; every other byte upper-case %XX).
    safe = "$-_.!*'(),"
    parts = (name + '_%d' % scrc).lower().split('/')
    return '/dynamic_content/' + '/'.join(urllib.parse.quote(p, safe=safe) for p in parts)


def make(root, serve, seed, nfiles):
    rnd = random.Random(seed)
    pd = os.path.join(root, 'program_data')
    os.makedirs(os.path.join(pd, 'file_descs'), exist_ok=True)
    planets = [(1, 'p1', 'Planet One', [(101, 'base', 'Base'), (102, '*extra', 'Extra')]),
               (2, 'p2', 'Planet Two', [(201, '', 'Unnamed')])]
    b = struct.pack('<H', 1) + count(len(planets))
    for pid, name, disp, pkgs in planets:
        b += struct.pack('<H', pid) + cstr(name) + cstr(disp) + count(len(pkgs))
        for kid, kname, kdisp in pkgs:
            b += struct.pack('<H', kid) + cstr(kname) + cstr(kdisp)
    open(os.path.join(pd, 'planet_list.xbc'), 'wb').write(b)

    files = {}  # name -> dict

    def add(name, ids, fid, size=None):
        size = size if size is not None else int(200 * (320 ** rnd.random()))
        if rnd.random() < 0.5:
            plain = bytes(rnd.getrandbits(8) for _ in range(size))
        else:
            words = [b'mesh', b'vertex', b'planet', b'terrain', b'normal ', b'0.125 ', b'\n']
            plain = b''.join(rnd.choice(words) for _ in range(size // 4 + 1))[:size]
        stored = encode(plain, fid)
        files[name] = dict(ids=ids, fid=fid, plain=plain, stored=stored, crc=zlib.crc32(plain),
                           scrc=zlib.crc32(stored), size=len(plain), ssize=len(stored))

    def fmt(i):
        return 2 if i % 17 == 3 else 4 if i % 17 == 5 else (8 if i % 2 else 0)

    base = 'territories/t1/generated/planets/p1/'
    for i in range(max(10, nfiles // 10)):
        add('shared/base/b%03d.dat' % i, '9999', fmt(i))
    for i in range(nfiles):
        name = base + ('mesh %03d.bin' % i if i == 17 else 'f%03d.bin' % i)
        fid = 8 if i == 6 else 4 if i == 7 else (0 if i < 10 else fmt(i))
        add(name, '101', fid)
    for i in range(10):
        add('territories/t2/generated/planets/p1x/x%03d.bin' % i, '102', fmt(i))
    add('territories/t1/unused/none.bin', '', 0)
    add(base + 'both.bin', '101,102', 8)

    def desc_file(names, extra=()):
        recs = []
        for n in names:
            f = files[n]
            comp, ciph = FORMATS[f['fid']]
            recs.append(cstr(n) + struct.pack('<IIIIHH', f['crc'], f['scrc'], f['size'], f['ssize'], comp, ciph)
                        + cstr(f['ids']))
        recs.extend(extra)
        return struct.pack('<H', 1) + count(len(recs)) + b''.join(recs)

    open(os.path.join(pd, 'file_descs', 'content.xbc'), 'wb').write(desc_file(sorted(files)))
    # A second file naming a known entry again: the first record read wins.
    dup = base + 'f011.bin'
    bogus = cstr(dup) + struct.pack('<IIIIHH', 1, 2, 3, 4, 0, 0) + cstr('101')
    open(os.path.join(pd, 'file_descs', 'zz_more.xbc'), 'wb').write(desc_file([], [bogus]))

    # The archive already present.
    def entry(name, method=None, crc=None, stored=None, usize=None):
        f = files[name]
        return (name, f['fid'] if method is None else method, f['crc'] if crc is None else crc,
                f['size'] if usize is None else usize, f['stored'] if stored is None else stored)

    wrong = bytes(rnd.getrandbits(8) for _ in range(files[base + 'f005.bin']['ssize']))
    old = files[base + 'f008.bin']
    entries = [entry(base + 'f%03d.bin' % i) for i in range(5)]          # (i) right
    entries.append(entry(base + 'f005.bin', crc=zlib.crc32(wrong), stored=wrong))  # (ii) wrong CRC
    entries.append(entry(base + 'f006.bin', method=0, stored=files[base + 'f006.bin']['plain']))  # (iii) 0 -> 8
    entries.append(entry(base + 'f007.bin', method=0, stored=files[base + 'f007.bin']['plain']))  # (iii') 0 -> 4
    entries.append((base + 'old/f008.bin', old['fid'], old['crc'], old['size'], old['stored']))  # (iv) moved
    entries.append(('territories/t1/foreign.bin', 0, zlib.crc32(b'foreign'), 7, b'foreign'))    # (v) foreign
    entries.append(entry(base + 'f009.bin'))                              # (vi) listed as corrupt
    content = os.path.join(root, CONTENT)
    os.makedirs(content, exist_ok=True)
    open(os.path.join(content, 'territories_t1_01.pak'), 'wb').write(pak(entries))
    open(os.path.join(content, 'x.repair'), 'wb').write(b'left over')
    open(os.path.join(root, 'out/public_users_data/corrupt_files.lst'), 'wb').write((base + 'f009.bin\n').encode())

    for name, f in files.items():
        path = os.path.join(serve, 'dynamic_content', (name + '_%d' % f['scrc']).lower())
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, 'wb').write(f['stored'])

    wanted = {n for n, f in files.items() if {'9999', '101'} & set(f['ids'].split(','))}
    local = {base + 'f%03d.bin' % i for i in (0, 1, 2, 3, 4, 6, 7, 8)}
    manifest = dict(
        files={n: dict(ids=f['ids'], fid=f['fid'], crc=f['crc'], scrc=f['scrc'], size=f['size'], ssize=f['ssize'],
                       sha1=hashlib.sha1(f['plain']).hexdigest(), stored_sha1=hashlib.sha1(f['stored']).hexdigest())
               for n, f in files.items()},
        wanted=sorted(wanted),
        fetched=sorted(wanted - local),
        fetched_paths=sorted(request_path(n, files[n]['scrc']) for n in wanted - local),
        package_bytes={p: sum(f['ssize'] for f in files.values() if p in f['ids'].split(','))
                       for p in ('9999', '101', '102')})
    json.dump(manifest, open(os.path.join(root, 'manifest.json'), 'w'), indent=0)
    print(len(wanted), len(wanted - local))


def small(root, spec):
    """A world from a JSON spec: {"files": {name: {"size", "fid", "ids"}},
    "paks": {pak name: [{"file", "name", "as_fid", "wrong"}]}, "corrupt": [names]}.
    Prints, per file, name, CRC-32, stored size and stored CRC-32."""
    spec = json.loads(spec)
    rnd = random.Random(5)
    pd = os.path.join(root, 'program_data', 'file_descs')
    os.makedirs(pd, exist_ok=True)
    files = {}
    recs = []
    for name, f in sorted(spec['files'].items()):
        plain = bytes(rnd.getrandbits(8) % 16 + 65 for _ in range(f['size']))
        stored = encode(plain, f['fid'])
        files[name] = dict(plain=plain, fid=f['fid'], crc=zlib.crc32(plain), stored=stored)
        comp, ciph = FORMATS[f['fid']]
        recs.append(cstr(name) + struct.pack('<IIIIHH', zlib.crc32(plain), zlib.crc32(stored), len(plain),
                                             len(stored), comp, ciph) + cstr(f['ids']))
        print(name, zlib.crc32(plain), len(stored), zlib.crc32(stored))
    open(os.path.join(pd, 'descs.xbc'), 'wb').write(struct.pack('<H', 1) + count(len(recs)) + b''.join(recs))
    content = os.path.join(root, CONTENT)
    os.makedirs(content, exist_ok=True)
    for pak_name, entries in spec.get('paks', {}).items():
        out = []
        for e in entries:
            f = files[e['file']]
            fid = e.get('as_fid', f['fid'])
            stored = encode(f['plain'], fid)
            crc = f['crc']
            if e.get('wrong'):
                stored = bytes(b ^ 0x55 for b in stored)
                crc ^= 1
            out.append((e.get('name', e['file']), fid, crc, len(f['plain']), stored))
        open(os.path.join(content, pak_name), 'wb').write(pak(out))
    if 'corrupt' in spec:
        open(os.path.join(root, 'out/public_users_data/corrupt_files.lst'), 'wb').write(
            ''.join(n + '\n' for n in spec['corrupt']).encode())


def listing(path):
    """name, method, CRC-32 and stored CRC-32 of every entry, in directory order."""
    raw = open(path, 'rb').read()
    with zipfile.ZipFile(path) as z:
        for i in z.infolist():
            n, x = struct.unpack_from('<HH', raw, i.header_offset + 26)
            start = i.header_offset + 30 + n + x
            print(i.filename, i.compress_type, i.CRC, zlib.crc32(raw[start:start + i.compress_size]))


def corpus(root, serve, kind, seed):
    """A benchmark corpus, all in the mandatory package: S = 5,000 small files
    (log-uniform 200 B to 64 KiB, stored or deflated; S<n>: n of them), L =
    50 large ones (4 to 16 MiB, stored). No archive exists yet. Also writes
    urls.txt (one request path per line, with the relative output path after
    a tab)."""
    rnd = random.Random(seed)
    pd = os.path.join(root, 'program_data')
    os.makedirs(os.path.join(pd, 'file_descs'), exist_ok=True)
    open(os.path.join(pd, 'planet_list.xbc'), 'wb').write(
        struct.pack('<H', 1) + count(1) + struct.pack('<H', 1) + cstr('p1') + cstr('P1') + count(1)
        + struct.pack('<H', 9999) + cstr('base') + cstr('Base'))
    prefixes = ['shared/base/', 'territories/t1/', 'territories/t2/']
    n, lo, hi = (50, 4 << 20, 16 << 20) if kind == 'L' else (int(kind[1:] or 5000), 200, 65536)
    kind = kind[0]
    recs, files, urls = [], {}, []
    for i in range(n):
        name = prefixes[i % 3] + 'd%02d/f%05d.bin' % (i % 40, i)
        size = int(lo * (hi / lo) ** rnd.random())
        if kind == 'S' and i % 2:
            plain = (b'vertex normal planet terrain %d\n' % i) * (size // 30 + 1)
            plain = plain[:size]
            fid = 8
        else:
            plain = rnd.randbytes(size)
            fid = 0
        stored = encode(plain, fid)
        crc, scrc = zlib.crc32(plain), zlib.crc32(stored)
        comp, ciph = FORMATS[fid]
        recs.append(cstr(name) + struct.pack('<IIIIHH', crc, scrc, len(plain), len(stored), comp, ciph) + cstr('9999'))
        rel = (name + '_%d' % scrc).lower()
        path = os.path.join(serve, 'dynamic_content', rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, 'wb').write(stored)
        urls.append(request_path(name, scrc) + '\t' + rel)
        files[name] = dict(ids='9999', fid=fid, crc=crc, scrc=scrc, size=len(plain), ssize=len(stored),
                           sha1=hashlib.sha1(plain).hexdigest(), stored_sha1=hashlib.sha1(stored).hexdigest())
    open(os.path.join(pd, 'file_descs', 'content.xbc'), 'wb').write(
        struct.pack('<H', 1) + count(len(recs)) + b''.join(recs))
    json.dump(dict(files=files, wanted=sorted(files), fetched=sorted(files)),
              open(os.path.join(root, 'manifest.json'), 'w'))
    open(os.path.join(root, 'urls.txt'), 'w').write('\n'.join(urls) + '\n')
    print(n, sum(f['ssize'] for f in files.values()))


def check_outputs(root, out):
    """Every fetched file under `out` (reference tools) holds its stored bytes."""
    m = json.load(open(os.path.join(root, 'manifest.json')))
    bad = 0
    for name, f in m['files'].items():
        p = os.path.join(out, (name + '_%d' % f['scrc']).lower())
        try:
            if hashlib.sha1(open(p, 'rb').read()).hexdigest() != f['stored_sha1']:
                bad += 1
        except OSError:
            bad += 1
    print('OK' if bad == 0 else '%d files wrong or missing' % bad)


def check(root):
    """After a kill: every archive whose directory reads back holds only
    entries with the right bytes (names known to the manifest); archives whose
    directory is not readable are left to the program's repair."""
    m = json.load(open(os.path.join(root, 'manifest.json')))
    files = m['files']
    content = os.path.join(root, CONTENT)
    errs = []
    for name in sorted(os.listdir(content)):
        if not name.endswith('.pak'):
            continue
        path = os.path.join(content, name)
        raw = open(path, 'rb').read()
        try:
            z = zipfile.ZipFile(path)
        except (zipfile.BadZipFile, OSError):
            continue
        for i in z.infolist():
            f = files.get(i.filename)
            if f is None:
                continue
            l = LOCAL.unpack_from(raw, i.header_offset)
            start = i.header_offset + 30 + l[9]
            stored = raw[start:start + i.compress_size]
            if (i.compress_type, i.CRC) == (f['fid'], f['crc']) and zlib.crc32(stored) != f['scrc']:
                errs.append('bad bytes under %s in %s' % (i.filename, name))
    print('OK' if not errs else '\n'.join(errs[:20]))


def verify(root):
    m = json.load(open(os.path.join(root, 'manifest.json')))
    files = m['files']
    wanted = set(m['wanted'])
    content = os.path.join(root, CONTENT)
    errs = []
    seen = {}
    methods = set()
    paks = sorted(n for n in os.listdir(content) if n.lower().endswith('.pak'))
    for leftover in os.listdir(content):
        if leftover.lower().endswith('.repair'):
            errs.append('left over: ' + leftover)
    for name in paks:
        path = os.path.join(content, name)
        raw = open(path, 'rb').read()
        if not raw:
            errs.append('empty package ' + name)
            continue
        e = raw.rfind(b'PK\x05\x06')
        sig, d0, d1, c0, c1, dsize, doff, clen = END.unpack_from(raw, e)
        if e + 22 != len(raw) or e != doff + dsize or c0 != c1 or clen != 0:
            errs.append('end record of ' + name)
        spans = []
        with zipfile.ZipFile(path) as z:
            for i in z.infolist():
                n = i.filename
                if n in seen:
                    errs.append('twice: %s in %s and %s' % (n, seen[n], name))
                seen[n] = name
                l = LOCAL.unpack_from(raw, i.header_offset)
                if l[:6] != (0x04034b50, 0, 0, i.compress_type, 0, 0) or l[6:9] != (i.CRC, i.compress_size, i.file_size) or l[10] != 0:
                    errs.append('local header of ' + n)
                start = i.header_offset + 30 + l[9]
                stored = raw[start:start + i.compress_size]
                spans.append((i.header_offset, start + i.compress_size))
                f = files.get(n)
                if f is None:
                    errs.append('foreign entry: ' + n)
                    continue
                methods.add(i.compress_type)
                if (i.compress_type, i.CRC, i.compress_size, i.file_size) != (f['fid'], f['crc'], f['ssize'], f['size']):
                    errs.append('directory fields of ' + n)
                if zlib.crc32(stored) != f['scrc'] or hashlib.sha1(stored).hexdigest() != f['stored_sha1']:
                    errs.append('stored bytes of ' + n)
                if i.compress_type in (0, 8) and hashlib.sha1(z.read(n)).hexdigest() != f['sha1']:
                    errs.append('content of ' + n)
        spans.sort()
        for a, b in zip(spans, spans[1:]):
            if a[1] > b[0]:
                errs.append('overlap in %s at %d' % (name, b[0]))
        if spans and spans[-1][1] > doff:
            errs.append('data past the directory in ' + name)
        rc = subprocess.run(['unzip', '-tqq', path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        with zipfile.ZipFile(path) as z:
            only_plain = all(i.compress_type in (0, 8) for i in z.infolist())
        if rc != (0 if only_plain else 81):
            errs.append('unzip -t of %s: %d' % (name, rc))
    missing = wanted - set(seen)
    if missing:
        errs.append('missing %d, e.g. %s' % (len(missing), sorted(missing)[0]))
    extra = set(seen) - wanted
    if extra:
        errs.append('not wanted: %s' % sorted(extra)[:3])
    lst = os.path.join(root, 'out/public_users_data/corrupt_files.lst')
    if not os.path.exists(lst) or os.path.getsize(lst) != 0:
        errs.append('corrupt_files.lst not emptied')
    print('OK' if not errs else '\n'.join(errs[:20]))


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        make(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]) if len(sys.argv) > 5 else 200)
    elif sys.argv[1] == 'verify':
        verify(sys.argv[2])
    elif sys.argv[1] == 'small':
        small(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == 'corpus':
        corpus(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
    elif sys.argv[1] == 'outputs':
        check_outputs(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == 'check':
        check(sys.argv[2])
    elif sys.argv[1] == 'list':
        listing(sys.argv[2])

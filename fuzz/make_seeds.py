#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target: <out>/<target>/<name>.

The seeds are made here rather than kept as binary files: well-formed
examples of each format, a few damaged ones, and the inputs that once found a
fault (kept as regression seeds)."""
import io
import os
import shutil
import struct
import sys
import warnings
import zipfile
import zlib


def compact_count(n):
    if n < 0x8000:
        return struct.pack("<H", n)
    if n < 0x400000:
        return struct.pack("<H", 0x8000 | (n >> 8)) + bytes([n & 0xFF])
    return struct.pack("<H", 0xC000 | (n >> 16)) + struct.pack("<H", n & 0xFFFF)


def compact_string(s):
    b = s.encode() if isinstance(s, str) else s
    return compact_count(len(b)) + b


def make_zip(files, compression=zipfile.ZIP_STORED, comment=b""):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, data in files:
            z.writestr(name, data)
        z.comment = comment
    return buf.getvalue()


def raw_deflate(data, level=9):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def scramble(datagram):
    b = bytearray(datagram)
    x = y = 0
    for i in range(10):
        t = (b[x % 8] + i) & 0xFF
        y ^= b[i % 8]
        x ^= t
    for j in range(8, len(b)):
        b[j] ^= x
        x = (x + y) & 0xFF
    return bytes(b)


def router_answer(payload, marker=1):
    header = bytes(range(1, 13)) + struct.pack(">I", 0xAF123B72) + bytes([marker])
    return scramble(header + payload)


HEX = "0123456789abcdef0123456789abcdef01234567"


def file_list(entries, version="2.0.15.301"):
    body = "".join(
        f'<file path="{p}" sha1="{HEX}" sha1_zip="{HEX}" size="{s}" size_zip="{z}"/>'
        for p, s, z in entries)
    return f'<?xml version="1.0"?>\n<files version="{version}" client_crc="1a2b" client_crc64="0">{body}</files>\n'


def file_desc(crc, size, compressed, cipher, packages):
    return (struct.pack("<IIIIHH", crc, crc ^ 1, size, size // 2 + 1, compressed, cipher)
            + compact_string(packages))


def planet_list(planets):
    out = struct.pack("<H", 1) + compact_count(len(planets))
    for pid, name, display, packages in planets:
        out += struct.pack("<H", pid) + compact_string(name) + compact_string(display)
        out += compact_count(len(packages))
        for kid, kname, kdisplay in packages:
            out += struct.pack("<H", kid) + compact_string(kname) + compact_string(kdisplay)
    return out


def seeds():
    small = [("bin32/readme.txt", b"hello " * 20), ("data/a.bin", bytes(range(256)))]
    stored = make_zip(small)
    deflated = make_zip(small, zipfile.ZIP_DEFLATED, b"a comment")
    yield "archive", {
        "stored.pak": stored,
        "deflated.pak": deflated,
        "empty.pak": make_zip([]),
        "truncated.pak": stored[:-30],
        "directory_lost.pak": stored[: stored.rfind(b"PK\x01\x02")],
        "nothing": b"",
    }
    yield "zip_extract", {
        "plain.zip": make_zip(small + [("bin32/sub/deeper/file.dll", b"\x00" * 100)],
                              zipfile.ZIP_DEFLATED),
        "climbing.zip": make_zip([("../../escaped.txt", b"x"), ("ok.txt", b"y")]),
        "absolute.zip": make_zip([("/tmp/kel_fuzz_absolute.txt", b"x")]),
        "folder_entry.zip": make_zip([("dir/", b""), ("dir/f", b"z")]),
        "repeated.zip": make_zip([("same.txt", b"1"), ("same.txt", b"22")]),
    }
    yield "xml_reader", {
        "plain.xml": b'<?xml version="1.0"?><a x="1"><b>text &amp; more</b><c/></a>',
        "comment_first.xml": b"<!-- c --><root><downloadServer>http://h/</downloadServer></root>",
        "cdata.xml": b"<r><![CDATA[<raw>]]>tail<?pi x?></r>",
        "entities.xml": b'<!DOCTYPE r [<!ENTITY e "eeeeeeeeee"><!ENTITY f "&e;&e;&e;&e;">]><r>&f;&f;</r>',
        "namespaces.xml": b'<r xmlns:p="urn:x"><p:a p:b="c"/></r>',
    }
    yield "client_file_list", {
        "list.xml": file_list([("bin32\\game.exe", 100, 50), ("data\\x.pak", 5, 3)]),
        "empty.xml": file_list([]),
        "bad_version.xml": file_list([("a", 1, 1)], version="x"),
        "huge_size.xml": file_list([("a", "99999999999999999999999", 1)]),
    }
    yield "download_servers", {
        "servers.xml": b"<servers><downloadServer>http://a/</downloadServer>"
                       b"<downloadServer>http://b:81/x</downloadServer></servers>",
        "none.xml": b"<servers/>",
    }
    yield "duration", {f"d{i}": s.encode() for i, s in enumerate([
        "1d 01:01:01.500", "500", "3 hours", "2h", "00:00:01", "-5 minutes", "1 decade",
        "99999999999999999999 years", "1:2:3.4567", "7 weeks"])}
    yield "version", {f"v{i}": s.encode() for i, s in enumerate([
        "1.2.3.4", "0.0.0.0", "4294967295.1.1.1", "4294967296.0.0.0", "1.2.3", " 1.2.3.4 ",
        "01.002.3.4"])}
    yield "uri", {f"u{i}": s.encode() for i, s in enumerate([
        "http://host:8080/path/to?a=b&c=d", "https://x/", "ftp://user@h/p", "/relative/path?x=1",
        "http://h:99999/", "http://[::1]/", "http://h/%41%zz?q=%"])}
    yield "option_overrides", {
        "cfg": b"web.update.url=http://x/\n# comment\n  host.index = 2 \r\nbare\n\n",
        "site": b"test-3",
        "site_bad": b"te st/..",
        "odd": b"=\n==\nkey=\xff\xfe\n",
        # Keys with an empty part once ended the program through an assertion
        # inside the option tree.
        "regression_empty_key_part": b"a..b=1\n.x\ny.\n=v\n",
    }
    yield "registry_file", {
        "settings.reg": (b"; kel-registry 1\n[SOFTWARE\\Tallisk\\Game\\Connection]\nBandwidth=dword:1000\n"
                         b"DownloadPassword=sz:a%3Db\r\nBlob=hex:00ff10\nOther=hex(11):0102\n"),
        "odd.reg": b"[a%ZZ]\nx=dword:99999999999\n=sz:\n[b]\nname=hex:0\n",
    }
    yield "compact_stream", {
        "strings": bytes([0x55]) + compact_string("abc") + compact_string("") + compact_string("x" * 300),
        "vector": bytes([0xAA]) + compact_count(2) + compact_string("a") + compact_string("b"),
        "map": bytes([0xFF]) + compact_count(1) + struct.pack("<I", 7) + compact_string("v") + b"\x01\x00",
        "long_counts": bytes([0]) + compact_count(0x12345) + compact_count(0x123456),
        "bad_marker": bytes([0]) + b"\xff\xff",
    }
    descs = struct.pack("<H", 1) + compact_count(2)
    descs += compact_string("planet/a.bin") + file_desc(1, 100, 1, 0, "1,2")
    descs += compact_string("planet/b.bin") + file_desc(2, 50, 0, 2, "")
    yield "file_descs", {
        "descs.xbc": descs,
        "short.xbc": descs[:-5],
        "big_count.xbc": struct.pack("<H", 1) + compact_count(0x3FFFFF),
    }
    planets = planet_list([
        (1, "earth", "Earth", [(10, "base", "Base"), (11, "*hidden", "Hidden")]),
        (2, "mars", "Mars", [(10, "", "Again")]),
    ])
    yield "planet_list", {"planets.xbc": planets, "cut.xbc": planets[:20], "empty.xbc": b""}
    version = struct.pack("<IIII", 1, 2, 3, 4)
    yield "router_answer", {
        "answer": router_answer(b"PSRV" + version + b"\x01"),
        "short_version": router_answer(b"PSRV" + version[:6]),
        "other_tag": router_answer(b"QERV" + version),
        "not_an_answer": router_answer(b"PSRV" + version, marker=2),
        "payload_only": b"PSRV" + version,
    }
    text = b"the quick brown fox jumps over the lazy dog " * 40
    yield "raw_inflate", {
        "text": b"\x01" + raw_deflate(text),
        "limited": b"\x02" + raw_deflate(text),
        "stored": b"\x01" + raw_deflate(text, 0),
        "zeros": b"\x01" + raw_deflate(bytes(100000)),
        "cut": b"\x01" + raw_deflate(text)[:-4],
    }
    salt = struct.pack("<I", 0x1234ABCD)
    yield "data_format", {
        f"f{a}_{b}": bytes([a | (b << 4)]) + salt + (raw_deflate(text) if a % 2 == 0 else text)
        for a, b in [(0, 2), (2, 0), (0, 3), (3, 0), (4, 6), (6, 8), (8, 0), (2, 2), (1, 0)]
    }


def main():
    # Repeated names in a zip are seeds on purpose.
    warnings.simplefilter("ignore")
    out = sys.argv[1] if len(sys.argv) > 1 else "seeds"
    for target, files in seeds():
        folder = os.path.join(out, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in files.items():
            if isinstance(data, str):
                data = data.encode()
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()

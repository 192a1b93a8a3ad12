#!/usr/bin/env python3
"""A client release for the client-update comparisons, built and checked with
Python's standard library only.

  client_release.py make ROOT FILES MB SEED
      ROOT/tree: FILES files of MB megabytes in all (sizes spread from 4 KiB
      to a few MiB, a few large ones; each about 40% incompressible), in
      nested folders; ROOT/site/client_files: their zip copies, named as an
      update server publishes them; ROOT/site/upd/client_files.xml: the list.
      ROOT/copies.txt: "<request path>\t<zip copy path>" per file.
      Prints "<files> <tree bytes> <zip bytes>".
  client_release.py tree ROOT FOLDER
      OK when FOLDER holds exactly the files of the list with their sizes and
      SHA-1s, else what differs first.
  client_release.py copies ROOT FOLDER
      OK when FOLDER holds exactly the zip copies of the list (by their
      cached path) with their sizes and SHA-1s, else what differs first.
"""
import hashlib
import os
import random
import sys
import xml.etree.ElementTree as ET
import zipfile


def make(root, count, megabytes, seed):
    rng = random.Random(seed)
    # Log-uniform weights, then scaled to the total: many small files and a
    # few of several MiB, as in a game client.
    weights = [2 ** rng.uniform(12, 23) for _ in range(count)]
    scale = megabytes * 1000 * 1000 / sum(weights)
    sizes = [max(1, int(w * scale)) for w in weights]
    tree = os.path.join(root, "tree")
    site = os.path.join(root, "site")
    rows, copies, tree_bytes, zip_bytes = [], [], 0, 0
    filler = (b"client data record " * 4096)[:65536]
    for i, size in enumerate(sizes):
        rel = os.path.join("data%d" % (i % 7), "part%d" % (i % 3), "file%03d.bin" % i) if i % 5 else "file%03d.dat" % i
        noise = rng.randbytes(int(size * 0.4))
        body = bytearray()
        while len(body) < size - len(noise):
            body += filler
        data = noise + bytes(body[: size - len(noise)])
        full = os.path.join(tree, rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        sha = hashlib.sha1(data).hexdigest()
        parent, base = os.path.split(rel)
        zdir = os.path.join(site, "client_files", parent)
        os.makedirs(zdir, exist_ok=True)
        zrel = os.path.join("client_files", parent, os.path.splitext(base)[0] + "_" + sha + ".zip")
        zpath = os.path.join(site, zrel)
        with zipfile.ZipFile(zpath, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
            z.writestr(base, data)
        with open(zpath, "rb") as f:
            zdata = f.read()
        rows.append('<file path="%s" sha1="%s" sha1_zip="%s" size="%d" size_zip="%d"/>'
                    % (rel.replace("/", "\\"), sha, hashlib.sha1(zdata).hexdigest(), len(data), len(zdata)))
        copies.append("/%s\t%s" % (zrel, zrel))
        tree_bytes += len(data)
        zip_bytes += len(zdata)
    os.makedirs(os.path.join(site, "upd"), exist_ok=True)
    with open(os.path.join(site, "upd", "client_files.xml"), "w") as f:
        f.write('<files version="1.2.3.4" client_crc="0" client_crc64="0">' + "".join(rows) + "</files>")
    with open(os.path.join(root, "copies.txt"), "w") as f:
        f.write("\n".join(copies) + "\n")
    print(count, tree_bytes, zip_bytes)


def listed(root):
    doc = ET.parse(os.path.join(root, "site", "upd", "client_files.xml")).getroot()
    return [f.attrib for f in doc.findall("file")]


def compare(folder, expected):
    """expected: relative path -> (size, sha1)."""
    found = set()
    for d, _, files in os.walk(folder):
        for name in files:
            found.add(os.path.relpath(os.path.join(d, name), folder))
    extra = sorted(found - set(expected))
    if extra:
        return "unexpected file " + extra[0]
    for rel, (size, sha) in sorted(expected.items()):
        path = os.path.join(folder, rel)
        if not os.path.isfile(path):
            return "missing " + rel
        with open(path, "rb") as f:
            data = f.read()
        if len(data) != size or hashlib.sha1(data).hexdigest() != sha:
            return "wrong " + rel
    return "OK"


def main():
    command, root = sys.argv[1], sys.argv[2]
    if command == "make":
        make(root, int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]))
    elif command == "tree":
        print(compare(sys.argv[3], {a["path"].replace("\\", "/"): (int(a["size"]), a["sha1"]) for a in listed(root)}))
    elif command == "copies":
        expected = {}
        for a in listed(root):
            parent, base = os.path.split(a["path"].replace("\\", "/"))
            rel = os.path.join("client_files", parent, os.path.splitext(base)[0] + "_" + a["sha1"] + ".zip")
            expected[rel] = (int(a["size_zip"]), a["sha1_zip"])
        print(compare(sys.argv[3], expected))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()

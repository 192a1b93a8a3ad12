#!/usr/bin/env python3
"""The demo world of scripts/run.sh: an installation and the servers it uses.

Usage:
  demo_world.py prepare DEMO LAUNCHER UPDATER CLIENT
      Makes DEMO/install (version 1.0.0.0: the launcher as "Trailgate.exe" and
      the updater) unless it exists, and DEMO/site and DEMO/mirror with a
      release 2.0.0.0 (a newer "Trailgate.exe", the game client stand-in
      CLIENT in bin32 and bin64, a planet list and the descriptors of its
      planet data) published as an update server publishes it. The planet
      data itself (a few MB, made here) is served below
      DEMO/mirror/dynamic_content; DEMO/planets.json describes it.
  demo_world.py serve DEMO [--registry DIR [--language N]] [--maintenance]
      Starts, on 127.0.0.1: a web and update server (start page, terms of use,
      patching page, client file list, download server list), a download
      server (the zipped release files and the planet data) and a router
      responder that answers version 2.0.0.0. Points the installation at them
      through its option overrides ("Trailgate.cfg") and "site.txt". With
      --registry, a registry folder without machine settings gets the
      required planet package (the game client's choice on a real machine),
      and one without user settings a planet choice that holds no planet
      yet (the Planet Data page then offers them all), and with --language
      the language N (1 English) so that no language question comes.
      Prints "READY" once all listen; stops them all when standard input
      reaches end of file. Logs go to DEMO/logs.
      The router reports maintenance while the file DEMO/maintenance holds
      "1" (--maintenance writes it at start; the file is read twice a
      second).
      The router port is fixed by the launcher. Outside a network namespace
      of its own (tools/servers/private_net.py sets KEL_PRIVATE_NET=1) the
      port is shared by the whole machine: a lock file queues the demos and
      tests that want it, and the wait is bounded (KEL_ROUTER_PORT_WAIT
      seconds, default 300). When the port stays taken "UNAVAILABLE <reason>"
      is printed instead of "READY" and the exit code is 75.
  demo_world.py check-planets DEMO CONTENT PACKAGE...
      Prints "OK" when the package archives (*.pak) in the folder CONTENT
      hold every file of the planet packages named (ids) with the stored
      bytes served, else what is missing or wrong.
  demo_world.py next-planet DEMO REGISTRY
      Prints "ROW PACKAGE": the first package the Planet Data page offers
      that the choice stored in the registry folder REGISTRY does not hold,
      and its row on the page (0 the first; chosen packages lead), or "NONE"
      when every package offered is chosen.

Only the Python standard library is used.
"""
import errno
import fcntl
import hashlib
import json
import os
import random
import runpy
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
# The planet-data formats, as the content tests write them.
CONTENT_WORLD = os.path.join(HERE, "..", "..", "tests", "update", "content_world.py")
RELEASE_VERSION = "2.0.0.0"
INSTALLED_VERSION = "1.0.0.0"
ROUTER_PORT = 30584  # fixed by the launcher
SITE = "localhost"   # site name: every service host becomes "localhost"
UNAVAILABLE = 75
# Every user's demos and tests queue here for the router port.
PORT_LOCK = "/tmp/kel-router-port-%d.lock" % ROUTER_PORT

# Planets: (id, name, display name, [(package id, name, display name)]).
PLANETS = [
    (1, "aurelis", "Aurelis", [(101, "surface", "Surface"), (102, "north", "Northern Reaches")]),
    (2, "brannock", "Brannock", [(201, "south", "Southern Isles"), (202, "east", "Eastern Ridge")]),
    (3, "cindral", "Cindral", [(301, "core", "Core Fields")]),
]
SHARED_PACKAGE = 9999            # always required
REQUIRED_PLANETS = "1:101"       # the setting ReqPlanetList: planet 1, package 101
# Package id -> (files, smallest, largest size in bytes).
PACKAGE_FILES = {9999: (8, 50000, 400000), 101: (10, 50000, 500000), 102: (8, 50000, 400000),
                 201: (8, 50000, 400000), 202: (6, 50000, 400000), 301: (6, 50000, 400000)}

PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>%s</title></head>
<body style="margin:0;background:#1d3557;color:#f1faee;font-family:sans-serif">
<div style="padding:40px"><h1 style="font-size:40px">%s</h1><p style="font-size:20px">%s</p></div>
</body></html>
"""


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    os.chmod(path, mode)


def publish(release, site, mirror):
    """client_files.xml under site/upd, zip copies under mirror/client_files."""
    rows = []
    for folder, dirs, files in os.walk(release):
        dirs.sort()
        for name in sorted(files):
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, release)
            data = open(full, "rb").read()
            sha = hashlib.sha1(data).hexdigest()
            parent, base = os.path.split(rel)
            stem = os.path.splitext(base)[0]
            zdir = os.path.join(mirror, "client_files", parent)
            os.makedirs(zdir, exist_ok=True)
            zpath = os.path.join(zdir, stem + "_" + sha + ".zip")
            with zipfile.ZipFile(zpath, "w", zipfile.ZIP_DEFLATED) as z:
                info = zipfile.ZipInfo(base)
                info.external_attr = (os.stat(full).st_mode & 0o777) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, data)
            zdata = open(zpath, "rb").read()
            rows.append('<file path="%s" sha1="%s" sha1_zip="%s" size="%d" size_zip="%d"/>' % (
                rel.replace("/", "\\"), sha, hashlib.sha1(zdata).hexdigest(), len(data), len(zdata)))
    write(os.path.join(site, "upd", "client_files.xml"),
          '<files version="%s" client_crc="0" client_crc64="0">%s</files>' % (RELEASE_VERSION, "".join(rows)))


def package_folder(package):
    if package == SHARED_PACKAGE:
        return "shared/base/"
    for planet, _, _, packages in PLANETS:
        if package in [p[0] for p in packages]:
            return "territories/t%d/generated/planets/n%d/" % (planet, package)
    raise ValueError(package)


def make_planets(release, mirror, manifest):
    """The planet list and descriptors into the release, the stored bytes of
    every described file below mirror/dynamic_content, what was made into
    the manifest."""
    w = runpy.run_path(CONTENT_WORLD)  # its helpers; its command line is not run
    cstr, count = w["cstr"], w["count"]
    rnd = random.Random(2024)
    pd = os.path.join(release, "program_data")
    listing = struct.pack("<H", 1) + count(len(PLANETS))
    for planet, name, display, packages in PLANETS:
        listing += struct.pack("<H", planet) + cstr(name) + cstr(display) + count(len(packages))
        for package, package_name, package_display in packages:
            listing += struct.pack("<H", package) + cstr(package_name) + cstr(package_display)
    write(os.path.join(pd, "planet_list.xbc"), listing)
    records, packages = [], {}
    words = [b"mesh ", b"vertex ", b"terrain ", b"normal ", b"0.125 ", b"ridge ", b"\n"]
    for package, (files, low, high) in sorted(PACKAGE_FILES.items()):
        described = {}
        for i in range(files):
            name = package_folder(package) + "f%02d.bin" % i
            size = rnd.randint(low, high)
            # Stored, deflated, and a few small ciphered ones (slow to make here).
            fid = (0, 8, 0, 8, 4, 2)[i % 6]
            if fid in (2, 4):
                size = size // 20
            if fid in (0, 4):
                plain = rnd.randbytes(size)
            else:
                plain = b"".join(rnd.choice(words) for _ in range(size // 5 + 1))[:size]
            stored = w["encode"](plain, fid)
            compressed, ciphered = w["FORMATS"][fid]
            crc, scrc = zlib.crc32(plain), zlib.crc32(stored)
            records.append(cstr(name) + struct.pack("<IIIIHH", crc, scrc, len(plain), len(stored),
                                                    compressed, ciphered) + cstr(str(package)))
            write(os.path.join(mirror, "dynamic_content", (name + "_%d" % scrc).lower()), stored)
            described[name] = dict(fid=fid, crc=crc, scrc=scrc, size=len(plain), ssize=len(stored))
        packages[package] = described
    write(os.path.join(pd, "file_descs", "planets.xbc"),
          struct.pack("<H", 1) + count(len(records)) + b"".join(records))
    required = [SHARED_PACKAGE] + [int(p) for p in REQUIRED_PLANETS.split(":")[1:]]
    # The packages the Planet Data page offers, as it sorts them while none is chosen.
    offered = sorted((planet_display + " - " + package_display, package)
                     for _, _, planet_display, listed in PLANETS
                     for package, _, package_display in listed if package not in required)
    write(manifest, json.dumps({"packages": packages, "required": required,
                                "offered": [package for _, package in offered]}, indent=0))


def check_planets(demo, content, packages):
    """Every file of the packages is an entry of some archive in `content`,
    with the served bytes and the described fields."""
    w = runpy.run_path(CONTENT_WORLD)
    local = w["LOCAL"]
    manifest = json.load(open(os.path.join(demo, "planets.json")))
    wanted = {}
    for package in packages:
        wanted.update(manifest["packages"][str(package)])
    found, errors = set(), []
    names = sorted(n for n in os.listdir(content) if n.endswith(".pak")) if os.path.isdir(content) else []
    for archive in names:
        path = os.path.join(content, archive)
        raw = open(path, "rb").read()
        try:
            entries = zipfile.ZipFile(path).infolist()
        except (zipfile.BadZipFile, OSError) as error:
            errors.append("%s: %s" % (archive, error))
            continue
        for info in entries:
            f = wanted.get(info.filename)
            if f is None:
                continue
            start = info.header_offset + 30 + local.unpack_from(raw, info.header_offset)[9]
            stored = raw[start:start + info.compress_size]
            if (info.compress_type, info.CRC, info.file_size) != (f["fid"], f["crc"], f["size"]) or \
                    zlib.crc32(stored) != f["scrc"]:
                errors.append("wrong entry %s in %s" % (info.filename, archive))
            else:
                found.add(info.filename)
    missing = sorted(set(wanted) - found)
    if missing:
        errors.append("%d of %d files missing, e.g. %s" % (len(missing), len(wanted), missing[0]))
    print("OK" if not errors else "\n".join(errors[:10]))


def next_planet(demo, registry):
    offered = json.load(open(os.path.join(demo, "planets.json")))["offered"]
    chosen = set()
    try:
        for line in open(os.path.join(registry, "user.ini")):
            name, _, value = line.strip().partition("=")
            if name == "BGDownloadList" and value.startswith("sz:"):
                chosen = {int(part) for part in urllib.parse.unquote(value[3:]).split(",") if part.strip().isdigit()}
    except FileNotFoundError:
        pass
    # The page sorts chosen packages first, then the others by name, as "offered" is.
    rest = [package for package in offered if package not in chosen]
    print("%d %d" % (len(offered) - len(rest), rest[0]) if rest else "NONE")


def prepare(demo, launcher, updater, client):
    install = os.path.join(demo, "install")
    if os.path.exists(os.path.join(install, "version.txt")):
        return
    release = os.path.join(demo, "release")
    site = os.path.join(demo, "site")
    mirror = os.path.join(demo, "mirror")
    for folder in (release, site, mirror):
        shutil.rmtree(folder, ignore_errors=True)
    own = open(launcher, "rb").read()
    updater_bytes = open(updater, "rb").read()
    client_bytes = open(client, "rb").read()
    # Installed: the launcher, the updater and version 1.0.0.0.
    write(os.path.join(install, "Trailgate.exe"), own, 0o755)
    write(os.path.join(install, "bin32", "QuorvaneUpdater.exe"), updater_bytes, 0o755)
    write(os.path.join(install, "version.txt"), INSTALLED_VERSION + "\r\n")
    # The release: a launcher that differs (a marker after the program's
    # last byte, which the loader never reads), the client, version 2.0.0.0.
    write(os.path.join(release, "Trailgate.exe"), own + b"\0release " + RELEASE_VERSION.encode(), 0o755)
    write(os.path.join(release, "bin32", "QuorvaneUpdater.exe"), updater_bytes, 0o755)
    write(os.path.join(release, "version.txt"), RELEASE_VERSION + "\r\n")
    for bits in ("bin32", "bin64"):
        write(os.path.join(release, bits, "Quorvane.exe"), client_bytes, 0o755)
    make_planets(release, mirror, os.path.join(demo, "planets.json"))
    publish(release, site, mirror)
    for lang in ("en", "de", "es", "fr"):
        write(os.path.join(site, "(%s)" % lang, "trailgate", "index.html"),
              PAGE % ("Trailgate", "Quorvane Vuzizura", "Welcome back, pilot. Your client is ready."))
        write(os.path.join(site, "(%s)" % lang, "trailgate", "terms-of-use", "index.xml"),
              PAGE % ("Terms", "Terms of Use", "Play fair. Be kind."))
    write(os.path.join(site, "trailgate", "qu", "patching.html"),
          PAGE % ("Patching", "Updating", "A new client version is being installed."))
    write(os.path.join(site, "index.html"), PAGE % ("Probe", "Probe", "The internet answers."))


def start(args):
    process = subprocess.Popen([sys.executable] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    line = process.stdout.readline().decode().split()
    if len(line) != 2 or line[0] != "PORT":
        raise SystemExit("cannot start " + " ".join(args))
    return process, int(line[1])


def router_port_free():
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.bind(("127.0.0.1", ROUTER_PORT))
        return True
    except OSError:
        return False
    finally:
        probe.close()


def open_port_lock():
    # Not made with O_CREAT where it exists: another user's file in /tmp.
    try:
        return os.open(PORT_LOCK, os.O_RDONLY)
    except FileNotFoundError:
        try:
            fd = os.open(PORT_LOCK, os.O_RDONLY | os.O_CREAT | os.O_EXCL, 0o644)
            os.fchmod(fd, 0o644)
            return fd
        except FileExistsError:
            return os.open(PORT_LOCK, os.O_RDONLY)


def wait_for_router_port():
    """Outside a namespace of our own: the machine's router port, queued
    behind every demo and test that holds the lock, then until no other
    program holds the port. Returns the lock (held while we serve) or
    raises SystemExit after the bounded wait."""
    limit = float(os.environ.get("KEL_ROUTER_PORT_WAIT", "300"))
    end = time.monotonic() + limit
    lock = open_port_lock()
    told = False
    while True:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            if router_port_free():
                return lock
            fcntl.flock(lock, fcntl.LOCK_UN)
            why = "another program holds it"
        except OSError as error:
            if error.errno not in (errno.EWOULDBLOCK, errno.EAGAIN):
                raise
            why = "another demo or test run uses it"
        if time.monotonic() > end:
            reason = ("the router port %d stayed in use for %d s (%s); no network namespace of our own "
                      "to run in" % (ROUTER_PORT, limit, why))
            print("UNAVAILABLE " + reason, flush=True)
            sys.stderr.write("demo_world: %s\n" % reason)
            sys.exit(UNAVAILABLE)
        if not told:
            sys.stderr.write("demo_world: waiting up to %d s for the router port %d: %s, and this runs on "
                             "the machine's own loopback\n" % (limit, ROUTER_PORT, why))
            told = True
        time.sleep(0.5)


def write_registry(registry, language):
    """Settings a fresh demo starts with, where none are stored yet."""
    key = "SOFTWARE\\Tallisk\\" + SITE
    machine = os.path.join(registry, "machine.ini")
    if not os.path.exists(machine):
        write(machine, "; kel-registry 1\n[%s]\nReqPlanetList=sz:%s\n" % (key, REQUIRED_PLANETS.replace(":", "%3A")))
    user = os.path.join(registry, "user.ini")
    if not os.path.exists(user):
        text = "; kel-registry 1\n[%s\\DynamicContent]\nBGDownloadInitialized=dword:1\nBGDownloadList=sz:\n" % key
        if language:
            text += "[%s\\Language]\nLanguage=dword:%d\n" % (key, int(language))
        write(user, text)


def follow_maintenance(path, router, stop):
    """Hands the state of the maintenance file to the router when it changes."""
    told = None
    while not stop.wait(0.5 if told is not None else 0):
        try:
            wanted = "1" if open(path).read().strip() == "1" else "0"
        except OSError:
            wanted = "0"
        if wanted != told:
            router.stdin.write(("maintenance %s\n" % wanted).encode())
            router.stdin.flush()
            if router.stdout.readline().decode().strip() != "OK":
                sys.stderr.write("demo_world: the router refused maintenance %s\n" % wanted)
            told = wanted


def serve(demo, registry, language, maintenance):
    install = os.path.join(demo, "install")
    logs = os.path.join(demo, "logs")
    os.makedirs(logs, exist_ok=True)
    lock = None if os.environ.get("KEL_PRIVATE_NET") == "1" else wait_for_router_port()
    maintenance_file = os.path.join(demo, "maintenance")
    if maintenance:
        write(maintenance_file, "1\n")
    if registry:
        write_registry(registry, language)
    web, web_port = start([os.path.join(HERE, "http_server.py"), os.path.join(demo, "site"),
                           "--log", os.path.join(logs, "web.log")])
    mirror, mirror_port = start([os.path.join(HERE, "http_server.py"), os.path.join(demo, "mirror"),
                                 "--log", os.path.join(logs, "download.log")])
    try:
        router, _ = start([os.path.join(HERE, "udp_router.py"), "--version", RELEASE_VERSION,
                           "--port", str(ROUTER_PORT), "--log", os.path.join(logs, "router.log")])
    except (OSError, SystemExit):
        print("UNAVAILABLE the router port %d is in use" % ROUTER_PORT, flush=True)
        sys.exit(UNAVAILABLE)
    stop = threading.Event()
    follower = threading.Thread(target=follow_maintenance, args=(maintenance_file, router, stop))
    follower.start()
    write(os.path.join(demo, "site", "upd", "download_servers.xml"),
          "<downloadServers><downloadServer>http://127.0.0.1:%d</downloadServer></downloadServers>" % mirror_port)
    write(os.path.join(install, "site.txt"), SITE)
    write(os.path.join(install, "Trailgate.cfg"),
          "# Written by tools/servers/demo_world.py: the local demo servers.\n"
          "web.site.host=127.0.0.1:%d\n"
          "web.update.url=http://127.0.0.1:%d/upd\n"
          "web.probe.url=http://127.0.0.1:%d/\n" % (web_port, web_port, web_port))
    print("READY", flush=True)
    sys.stdin.read()
    stop.set()
    follower.join()
    for process in (web, mirror, router):
        process.stdin.close()
    for process in (web, mirror, router):
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
    if lock is not None:
        os.close(lock)


def main():
    args = sys.argv[1:]
    if len(args) == 5 and args[0] == "prepare":
        prepare(*args[1:])
    elif len(args) >= 2 and args[0] == "serve":
        registry = language = ""
        maintenance = False
        rest = args[2:]
        while rest:
            if rest[0] == "--registry" and len(rest) >= 2:
                registry, rest = rest[1], rest[2:]
            elif rest[0] == "--language" and len(rest) >= 2:
                language, rest = rest[1], rest[2:]
            elif rest[0] == "--maintenance":
                maintenance, rest = True, rest[1:]
            else:
                raise SystemExit(__doc__)
        serve(args[1], registry, language, maintenance)
    elif len(args) == 3 and args[0] == "next-planet":
        next_planet(args[1], args[2])
    elif len(args) >= 3 and args[0] == "check-planets":
        check_planets(args[1], args[2], [int(p) for p in args[3:]])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()

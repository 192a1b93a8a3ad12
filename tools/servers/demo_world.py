#!/usr/bin/env python3
"""The demo world of scripts/run.sh: an installation and the servers it uses.

Usage:
  demo_world.py prepare DEMO LAUNCHER UPDATER
      Makes DEMO/install (version 1.0.0.0: the launcher as "Trailgate.exe" and
      the updater) unless it exists, and DEMO/site and DEMO/mirror with a
      release 2.0.0.0 (a newer "Trailgate.exe", a game client stand-in in
      bin32 and bin64) published as an update server publishes it.
  demo_world.py serve DEMO
      Starts, on 127.0.0.1: a web and update server (start page, terms of use,
      patching page, client file list, download server list), a download
      server (the zipped release files) and a router responder that answers
      version 2.0.0.0. Points the installation at them through its option
      overrides ("Trailgate.cfg") and "site.txt". Prints "READY" once all
      listen; stops them all when standard input reaches end of file. Logs go
      to DEMO/logs.

Only the Python standard library is used.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
RELEASE_VERSION = "2.0.0.0"
INSTALLED_VERSION = "1.0.0.0"
ROUTER_PORT = 30584  # fixed by the launcher
SITE = "localhost"   # site name: every service host becomes "localhost"

CLIENT_STAND_IN = """#!/bin/sh
# Game client stand-in: holds the client's named lock while it runs.
dir="${KEL_LOCK_DIR:-${XDG_RUNTIME_DIR:-/tmp}/kel}"
mkdir -p "$dir"
echo "game client started: $*" >&2
exec flock "$dir/Quorvane_0_localhost.lock" sleep 5
"""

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


def prepare(demo, launcher, updater):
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
        write(os.path.join(release, bits, "Quorvane.exe"), CLIENT_STAND_IN, 0o755)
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


def serve(demo):
    install = os.path.join(demo, "install")
    logs = os.path.join(demo, "logs")
    os.makedirs(logs, exist_ok=True)
    web, web_port = start([os.path.join(HERE, "http_server.py"), os.path.join(demo, "site"),
                           "--log", os.path.join(logs, "web.log")])
    mirror, mirror_port = start([os.path.join(HERE, "http_server.py"), os.path.join(demo, "mirror"),
                                 "--log", os.path.join(logs, "download.log")])
    try:
        router, _ = start([os.path.join(HERE, "udp_router.py"), "--version", RELEASE_VERSION,
                           "--port", str(ROUTER_PORT), "--log", os.path.join(logs, "router.log")])
    except OSError:
        raise SystemExit("the router port %d is in use" % ROUTER_PORT)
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
    for process in (web, mirror, router):
        process.stdin.close()
    for process in (web, mirror, router):
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "prepare":
        prepare(*sys.argv[2:])
    elif len(sys.argv) == 3 and sys.argv[1] == "serve":
        serve(sys.argv[2])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()

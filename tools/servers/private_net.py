#!/usr/bin/env python3
"""Runs a command in a network namespace of its own, with its own loopback.

Usage:
  private_net.py COMMAND [ARG ...]
  private_net.py --check

The launcher asks its routers on a fixed UDP port, so two programs that serve
that port on 127.0.0.1 (a demo, a test) would collide on one machine. Inside a
namespace of its own each one has a loopback (127.0.0.1, up) that nobody else
sees; files, processes and the X server's socket file are shared as before.
The command finds KEL_PRIVATE_NET=1 in its environment.

As root only the network is unshared. Otherwise a user namespace comes with
it that maps the caller's own user and group to themselves, so the command
runs as the same user; its capabilities there end at exec (its user is not
root), so files are checked as before too.

When the system allows no namespace (no user namespaces, a container without
the right), or KEL_PRIVATE_NET=0 turns them off, the command is not run: the exit code is 75 and the reason is
printed on standard error, starting "private_net: ". "--check" only tries
(in a child) and exits 0 or 75 the same way.

Only the Python standard library is used.
"""
import ctypes
import fcntl
import os
import socket
import struct
import sys

CLONE_NEWUSER = 0x10000000
CLONE_NEWNET = 0x40000000
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1
UNAVAILABLE = 75  # EX_TEMPFAIL: the caller falls back to waiting for the port


def write_file(path, text):
    with open(path, "w") as f:
        f.write(text)


def enter():
    """Unshares the network (and, unless root, the user); raises OSError."""
    uid, gid = os.geteuid(), os.getegid()
    libc = ctypes.CDLL(None, use_errno=True)
    flags = CLONE_NEWNET if uid == 0 else CLONE_NEWUSER | CLONE_NEWNET
    if libc.unshare(flags) != 0:
        errno = ctypes.get_errno()
        raise OSError(errno, os.strerror(errno))
    if uid != 0:
        # The same user inside: ids of files and processes read as before.
        write_file("/proc/self/setgroups", "deny")
        write_file("/proc/self/uid_map", "%d %d 1\n" % (uid, uid))
        write_file("/proc/self/gid_map", "%d %d 1\n" % (gid, gid))
    # A new namespace has its loopback down.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        current = struct.unpack("16sH14x", fcntl.ioctl(s.fileno(), SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s.fileno(), SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", current | IFF_UP))
        s.bind(("127.0.0.1", 0))


def main():
    args = sys.argv[1:]
    if not args or args[0] in ("-h", "--help"):
        raise SystemExit(__doc__)
    if os.environ.get("KEL_PRIVATE_NET") == "0":
        print("private_net: no network namespace of our own: turned off by KEL_PRIVATE_NET=0", file=sys.stderr)
        sys.exit(UNAVAILABLE)
    if args == ["--check"]:
        pid = os.fork()
        if pid == 0:
            try:
                enter()
                os._exit(0)
            except OSError as error:
                print("private_net: no network namespace of our own: %s" % error, file=sys.stderr)
                os._exit(UNAVAILABLE)
        _, status = os.waitpid(pid, 0)
        sys.exit(os.waitstatus_to_exitcode(status))
    try:
        enter()
    except OSError as error:
        print("private_net: no network namespace of our own: %s" % error, file=sys.stderr)
        sys.exit(UNAVAILABLE)
    # Told to the programs inside, which need not queue for shared ports.
    os.environ["KEL_PRIVATE_NET"] = "1"
    try:
        os.execvp(args[0], args)
    except OSError as error:
        print("private_net: cannot run %s: %s" % (args[0], error), file=sys.stderr)
        sys.exit(127)


if __name__ == "__main__":
    main()

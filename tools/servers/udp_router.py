#!/usr/bin/env python3
"""Stand-in for a login router: answers version requests over UDP, for tests.

Usage:
  udp_router.py [--version A.B.C.D] [--maintenance N] [--mode MODE] [--log FILE] [--port N]

Binds 127.0.0.1 on a port chosen by the system (or --port N) and prints "PORT <n>" as the
first line of standard output. Exits when standard input reaches end of file.
Lines read from standard input change the answers for later requests:
"mode MODE", "version A.B.C.D", "maintenance N"; each is acknowledged by a
line "OK" on standard output once it holds, or "ERR <reason>" when refused.

Datagrams (bytes 0-7 are the scrambling key and stay in clear; every later
byte is XORed with a running key, see scramble()):
  request, 21 bytes: 3 random u32 LE | AF 12 3B 72 | 01 | "QERV"
  answer:            8 key bytes | 4 filler | AF 12 3B 72 | 01 | "PSRV"
                     | major, minor, build, revision (u32 LE each) | flag (1 byte)

--log FILE  one JSON object per received datagram, appended and flushed
            before any answer: {"n", "from": [addr, port], "length", "hex",
            "plain_hex" (unscrambled), "valid", "words" (bytes 0-11 as three
            u32 LE), "magic", "flag", "tag", "mode", "answered" (hex of each
            answer sent at once; delayed answers log a line {"n", "late": hex}
            when they go out)}.

Modes (what is sent back for each request, from the router port unless said):
  normal        one valid answer
  silent        nothing
  delay:MS      one valid answer, MS milliseconds later
  double        two valid answers, 100 ms apart
  garbage       38 random bytes
  badmagic      a valid answer with the magic changed
  badflag       a valid answer with byte 16 = 2
  badtag        a valid answer with the tag "XSRV"
  short:N       the first N bytes of a valid answer (N <= 17: header only)
  long:N        a valid answer padded with zeros to N bytes
  otherport     a valid answer sent from a second socket
  after:K       silent for the first K requests, then normal
A request that does not decode is logged with "valid": false and answered
like any other, so a test sees what the client sent.
"""

import argparse
import json
import os
import socket
import struct
import sys
import threading
import time

MAGIC = b"\xaf\x12\x3b\x72"


def scramble(data):
    """The datagram XOR scrambling; its own inverse."""
    buf = bytearray(data)
    if len(buf) < 8:
        return bytes(buf)
    a = 0
    b = 0
    for i in range(10):
        t = (buf[a % 8] + i) & 0xFF
        b ^= buf[i % 8]
        a ^= t
    for j in range(8, len(buf)):
        buf[j] ^= a
        a = (a + b) & 0xFF
    return bytes(buf)


def decode_request(data):
    plain = scramble(data)
    info = {"plain_hex": plain.hex()}
    if len(plain) >= 12:
        info["words"] = list(struct.unpack("<3I", plain[:12]))
    if len(plain) >= 16:
        info["magic"] = plain[12:16].hex()
    if len(plain) >= 17:
        info["flag"] = plain[16]
    if len(plain) >= 21:
        info["tag"] = plain[17:21].decode("latin-1")
    info["valid"] = (len(plain) == 21 and plain[12:16] == MAGIC and plain[16] == 1
                     and plain[17:21] == b"QERV")
    return info


def make_answer(version, maintenance, magic=MAGIC, flag=1, tag=b"PSRV"):
    plain = os.urandom(8) + b"\0\0\0\0" + magic + bytes([flag]) + tag
    plain += struct.pack("<4I", *version) + bytes([maintenance & 0xFF])
    return scramble(plain)


MODES = {"normal", "silent", "delay", "double", "garbage", "badmagic", "badflag", "badtag",
         "short", "long", "otherport", "after"}
MODES_WITH_NUMBER = {"delay", "short", "long", "after"}


def check_mode(mode):
    """Raises ValueError unless `mode` is one of the modes above."""
    name, sep, arg = mode.partition(":")
    if name not in MODES or (name in MODES_WITH_NUMBER) != bool(sep) or (sep and not arg.isdigit()):
        raise ValueError("unknown mode " + mode)


class Router:
    def __init__(self, version, maintenance, mode, log_path, port=0):
        self.version = version
        self.maintenance = maintenance
        self.mode = mode
        self.log_path = log_path
        self.count = 0
        self.lock = threading.Lock()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.other.bind(("127.0.0.1", 0))

    def log(self, entry):
        if not self.log_path:
            return
        with self.lock, open(self.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")
            f.flush()

    def answers(self, n):
        """(socket, bytes, delay seconds) for request number n (1-based)."""
        mode = self.mode
        valid = make_answer(self.version, self.maintenance)
        name, _, arg = mode.partition(":")
        if name == "normal":
            return [(self.sock, valid, 0)]
        if name == "silent":
            return []
        if name == "delay":
            return [(self.sock, valid, int(arg) / 1000.0)]
        if name == "double":
            return [(self.sock, valid, 0),
                    (self.sock, make_answer(self.version, self.maintenance), 0.1)]
        if name == "garbage":
            return [(self.sock, os.urandom(38), 0)]
        if name == "badmagic":
            return [(self.sock, make_answer(self.version, self.maintenance, magic=b"\xaf\x12\x3b\x73"), 0)]
        if name == "badflag":
            return [(self.sock, make_answer(self.version, self.maintenance, flag=2), 0)]
        if name == "badtag":
            return [(self.sock, make_answer(self.version, self.maintenance, tag=b"XSRV"), 0)]
        if name == "short":
            # Cut after scrambling: the key runs over the bytes that remain.
            return [(self.sock, valid[:int(arg)], 0)]
        if name == "long":
            plain = scramble(valid)
            return [(self.sock, scramble(plain + b"\0" * (int(arg) - len(plain))), 0)]
        if name == "otherport":
            return [(self.other, valid, 0)]
        if name == "after":
            return [] if n <= int(arg) else [(self.sock, valid, 0)]
        raise ValueError("unknown mode " + mode)

    def serve(self):
        while True:
            data, peer = self.sock.recvfrom(65536)
            with self.lock:
                self.count += 1
                n = self.count
                plan = self.answers(n)
            entry = {"n": n, "from": [peer[0], peer[1]], "length": len(data), "hex": data.hex(),
                     "mode": self.mode}
            entry.update(decode_request(data))
            entry["answered"] = [a.hex() for (_, a, d) in plan if d == 0]
            self.log(entry)
            for sock, answer, delay in plan:
                if delay == 0:
                    sock.sendto(answer, peer)
                else:
                    threading.Timer(delay, self.late, (n, sock, answer, peer)).start()

    def late(self, n, sock, answer, peer):
        self.log({"n": n, "late": answer.hex()})
        sock.sendto(answer, peer)


def parse_version(text):
    parts = [int(p) for p in text.split(".")]
    if len(parts) != 4:
        raise ValueError("version needs four parts")
    return parts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", default="1.2.3.4")
    parser.add_argument("--maintenance", type=int, default=0)
    parser.add_argument("--mode", default="normal")
    parser.add_argument("--log", default="")
    # The launcher asks its routers on a fixed port; a demo that is to reach
    # an unchanged launcher binds that one.
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    check_mode(args.mode)
    router = Router(parse_version(args.version), args.maintenance, args.mode, args.log, args.port)
    threading.Thread(target=router.serve, daemon=True).start()
    print("PORT %d" % router.sock.getsockname()[1], flush=True)
    for line in sys.stdin:
        key, _, value = line.strip().partition(" ")
        try:
            with router.lock:
                if key == "mode":
                    check_mode(value)
                    router.mode = value
                elif key == "version":
                    router.version = parse_version(value)
                elif key == "maintenance":
                    router.maintenance = int(value)
                else:
                    raise ValueError("unknown command " + key)
            print("OK", flush=True)
        except ValueError as error:
            print("ERR %s" % error, flush=True)
    os._exit(0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Local HTTP/1.1 file server with fault injection, for tests.

Usage:
  http_server.py ROOT [--log FILE] [--rules FILE] [--fault GLOB=SPEC ...]
                      [--tls CERT KEY [--client-ca FILE]]

Serves the files under ROOT on 127.0.0.1, on a port chosen by the system, and
prints "PORT <n>" as the first line of standard output once it listens. It
exits when its standard input reaches end of file (or when killed), so a test
that holds the pipe ends it by closing it.

GET and HEAD serve ROOT/<path> (percent escapes decoded, the query ignored;
a folder asked for with its final "/" is served by its index.html; other
folders and paths outside ROOT are 404). POST and PUT answer 200 with the
request body echoed back. Connections are kept alive (HTTP/1.1).

--log FILE     one JSON object per request, appended and flushed before the
               answer is written: {"n", "conn", "method", "path" (raw target),
               "headers": [[name, value], ...] in wire order, "body" (Latin-1
               text), "body_hex", "body_len", "fault"}. "conn" counts accepted sockets, so
               equal values mean one kept-alive connection.
--fault G=S    applies fault S to every request whose path (without query)
               matches the shell glob G; may be given several times, first
               match wins.
--rules FILE   the same as lines "GLOB SPEC" (blank lines and "#" comments
               ignored); read again at every request, so a test may change the
               faults between requests.

--tls CERT KEY speaks HTTPS with this certificate and key (PEM files); the
               handshake runs in the connection's thread.
--client-ca F  with --tls: a client certificate issued by (or equal to) the
               certificates in F is required.

A single request can also ask for a fault itself, through the query key
"_fault=SPEC" or the header "X-Test-Fault: SPEC"; these win over the rules.

Fault specs (S, K, N, MS are integers; S in seconds, may be fractional):
  status:CODE[:N]    answer CODE with a short text body (N bytes of it)
  endless[:CODE[:N]] answer CODE (default 200) without a length and send body
                     bytes until the client goes away, N bytes were sent, or
                     60 s passed
  truncate:K         Content-Length of the whole file, K body bytes, then close
  short:N / extra:N  a consistent answer whose body is N bytes shorter / longer
                     than the file (the last byte is repeated)
  flip:K             same size, the byte at offset K inverted
  stall_before:S     read the request, stay silent S seconds, then answer
  stall_after:S[:K]  headers and K body bytes (default 0), S seconds of
                     silence, then the rest
  drip:N:MS          the body in pieces of N bytes, one every MS milliseconds
  reset[:K]          headers and K body bytes (default 0), then a TCP reset
  hangup             close the connection without answering
  garbage            answer with bytes that are not HTTP, then close
  auth:USER:PASS     401 with a Basic challenge unless the request carries
                     exactly these Basic credentials; else served normally
  redirect:TARGET    302 to TARGET
  chunked            the body with Transfer-Encoding: chunked
  close              the answer with "Connection: close"
  first:N:SPEC       the first N requests that match this rule get SPEC, later
                     ones are served normally (counted per rule text)
  trail:N[:MS]       a whole answer, then (MS milliseconds later, default 0)
                     N more bytes that belong to no answer, written on their
                     own; the connection stays open
  reused:SPEC        SPEC only for a request that is not the first on its
                     connection; the first is served normally
"""

import base64
import fnmatch
import json
import os
import posixpath
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STATE = {"root": ".", "log": None, "faults": [], "rules": None, "tls": None}
LOCK = threading.Lock()
COUNTERS = {"requests": 0, "conns": 0}
FIRST_COUNTS = {}


def rules_from_file(path):
    rules = []
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                glob, _, spec = line.partition(" ")
                rules.append((glob, spec.strip()))
    except OSError:
        pass
    return rules


def fault_for(path, query, headers):
    for key, value in urllib.parse.parse_qsl(query, keep_blank_values=True):
        if key == "_fault":
            return value
    if headers.get("X-Test-Fault"):
        return headers["X-Test-Fault"]
    rules = list(STATE["faults"])
    if STATE["rules"]:
        rules += rules_from_file(STATE["rules"])
    for glob, spec in rules:
        if fnmatch.fnmatchcase(path, glob):
            if spec.startswith("first:"):
                _, count, inner = spec.split(":", 2)
                with LOCK:
                    seen = FIRST_COUNTS.get(glob + " " + spec, 0)
                    FIRST_COUNTS[glob + " " + spec] = seen + 1
                return inner if seen < int(count) else ""
            return spec
    return ""


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TestHttp/1"

    def setup(self):
        if STATE["tls"]:
            self.request = STATE["tls"].wrap_socket(self.request, server_side=True)
        super().setup()
        with LOCK:
            COUNTERS["conns"] += 1
            self.conn_id = COUNTERS["conns"]
        self.served = 0

    def log_message(self, fmt, *args):  # keep stderr quiet
        pass

    def do_GET(self):
        self.answer(send_body=True)

    def do_HEAD(self):
        self.answer(send_body=False)

    def do_POST(self):
        self.answer(send_body=True)

    def do_PUT(self):
        self.answer(send_body=True)

    def do_DELETE(self):
        self.answer(send_body=True)

    # --- request side -------------------------------------------------

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def record(self, body, fault):
        with LOCK:
            COUNTERS["requests"] += 1
            entry = {
                "n": COUNTERS["requests"],
                "conn": self.conn_id,
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("latin-1"),
                "body_hex": body.hex(),
                "body_len": len(body),
                "fault": fault,
            }
            if STATE["log"]:
                with open(STATE["log"], "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry) + "\n")
                    f.flush()

    def content(self, path, body):
        if self.command in ("POST", "PUT"):
            return 200, body
        local = posixpath.normpath(urllib.parse.unquote(path)).lstrip("/")
        full = os.path.join(STATE["root"], local)
        # A folder asked for with its final "/" is served by its index.html.
        if urllib.parse.unquote(path).endswith("/") and os.path.isdir(full):
            full = os.path.join(full, "index.html")
        root = os.path.realpath(STATE["root"])
        if (local.startswith("..") or not os.path.realpath(full).startswith(root + os.sep)
                or not os.path.isfile(full)):
            return 404, b"not found\n"
        with open(full, "rb") as f:
            return 200, f.read()

    # --- answer side --------------------------------------------------

    def head(self, status, length, extra=()):
        self.send_response(status)
        if length is not None:
            self.send_header("Content-Length", str(length))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()

    def reset(self):
        self.wfile.flush()
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    def answer(self, send_body):
        raw_path, _, query = self.path.partition("?")
        body_in = self.read_body()
        fault = fault_for(raw_path, query, self.headers)
        if fault.startswith("reused:"):
            fault = fault.split(":", 1)[1] if self.served > 0 else ""
        self.served += 1
        self.record(body_in, fault)
        try:
            self.apply(fault, raw_path, body_in, send_body)
        except (BrokenPipeError, ConnectionResetError, OSError):
            self.close_connection = True

    def apply(self, fault, path, body_in, send_body):
        name, _, arg = fault.partition(":")
        args = arg.split(":") if arg else []
        if name == "auth":
            expected = "Basic " + base64.b64encode(f"{args[0]}:{args[1]}".encode()).decode()
            if self.headers.get("Authorization") != expected:
                text = b"authorization required\n"
                self.head(401, len(text), [("WWW-Authenticate", 'Basic realm="test"')])
                self.wfile.write(text)
                return
            name = ""
        if name == "hangup":
            self.close_connection = True
            return
        if name == "garbage":
            self.wfile.write(b"\x00\x01 this is not http \xff\r\n\r\n")
            self.close_connection = True
            return
        if name == "status":
            text = f"status {args[0]}\n".encode()
            if len(args) > 1:
                text = (text * (int(args[1]) // len(text) + 1))[: int(args[1])]
            self.head(int(args[0]), len(text))
            if send_body:
                self.wfile.write(text)
            return
        if name == "endless":
            self.head(int(args[0]) if args else 200, None, [("Connection", "close")])
            self.close_connection = True
            piece = b"x" * 65536
            left = int(args[1]) if len(args) > 1 else -1
            end = time.monotonic() + 60
            while send_body and left != 0 and time.monotonic() < end:
                n = len(piece) if left < 0 else min(left, len(piece))
                self.wfile.write(piece[:n])
                left = left - n if left > 0 else left
            return
        if name == "redirect":
            self.head(302, 0, [("Location", args[0])])
            return
        if name == "stall_before":
            time.sleep(float(args[0]))
            name = ""

        status, data = self.content(path, body_in)
        if not send_body:
            self.head(status, len(data))
            return
        if name == "truncate":
            self.head(status, len(data))
            self.wfile.write(data[: int(args[0])])
            self.wfile.flush()
            self.close_connection = True
        elif name == "short":
            data = data[: max(0, len(data) - int(args[0]))]
            self.head(status, len(data))
            self.wfile.write(data)
        elif name == "extra":
            data = data + (data[-1:] or b"x") * int(args[0])
            self.head(status, len(data))
            self.wfile.write(data)
        elif name == "flip":
            k = int(args[0])
            if k < len(data):
                data = data[:k] + bytes([data[k] ^ 0xFF]) + data[k + 1:]
            self.head(status, len(data))
            self.wfile.write(data)
        elif name == "stall_after":
            k = int(args[1]) if len(args) > 1 else 0
            self.head(status, len(data))
            self.wfile.write(data[:k])
            self.wfile.flush()
            time.sleep(float(args[0]))
            self.wfile.write(data[k:])
        elif name == "drip":
            n, ms = int(args[0]), int(args[1])
            self.head(status, len(data))
            for i in range(0, len(data), n):
                self.wfile.write(data[i:i + n])
                self.wfile.flush()
                time.sleep(ms / 1000.0)
        elif name == "reset":
            k = int(args[0]) if args else 0
            self.head(status, len(data))
            self.wfile.write(data[:k])
            self.reset()
        elif name == "chunked":
            self.head(status, None, [("Transfer-Encoding", "chunked")])
            for i in range(0, len(data), 1000):
                piece = data[i:i + 1000]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        elif name == "trail":
            self.head(status, len(data))
            self.wfile.write(data)
            self.wfile.flush()
            if len(args) > 1:
                time.sleep(int(args[1]) / 1000.0)
            self.wfile.write(b"#" * int(args[0]))
        elif name == "close":
            self.head(status, len(data), [("Connection", "close")])
            self.wfile.write(data)
            self.close_connection = True
        else:
            self.head(status, len(data))
            self.wfile.write(data)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that go away mid-answer are expected here


def main(argv):
    args = argv[1:]
    if not args or args[0].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    STATE["root"] = args.pop(0)
    while args:
        flag = args.pop(0)
        value = args.pop(0) if args else ""
        if flag == "--log":
            STATE["log"] = value
        elif flag == "--rules":
            STATE["rules"] = value
        elif flag == "--tls":
            key = args.pop(0) if args else ""
            STATE["tls"] = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            STATE["tls"].load_cert_chain(value, key)
        elif flag == "--client-ca":
            STATE["tls"].verify_mode = ssl.CERT_REQUIRED
            STATE["tls"].load_verify_locations(value)
        elif flag == "--fault":
            glob, _, spec = value.partition("=")
            STATE["faults"].append((glob, spec))
        else:
            print(f"unknown flag {flag}", file=sys.stderr)
            return 2

    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdout.write(f"PORT {server.server_address[1]}\n")
    sys.stdout.flush()
    try:
        sys.stdin.read()  # until the test closes the pipe
    except KeyboardInterrupt:
        pass
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

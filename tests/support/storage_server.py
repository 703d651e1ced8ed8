#!/usr/bin/env python3
"""Loopback HTTPS stand-in for the object-storage host, for tests.

    storage_server.py [FOLDER]

Makes its own test CA and server certificates with the openssl command in
FOLDER (created if missing; the current folder by default), then listens on
127.0.0.1 with four listeners that share one route table:

  good        certificate for 127.0.0.1 and localhost, signed by the test CA
  wrong_host  certificate for wrong-host.example only
  expired     certificate for 127.0.0.1 whose validity ended yesterday
  plain       no TLS at all (the target of a redirect to http)

It prints one JSON line {"ports": {...}, "ca": PATH} and then takes commands,
one JSON object per line on standard input, answering each with one line:

  {"op": "route", "path": P, "responses": [D, ...]}  requests for P are answered
      with the directives in turn; the last one stays for every later request
  {"op": "log"}               every request so far: listener, path, headers,
                              and "sent", the body bytes written for it
  {"op": "release", "gate": G}  lets responses held at gate G go on
  end of input               stops the server

A directive D is an object; every key is optional:

  status        status code (200)
  body          literal text body
  file          path of a file to serve as the body
  md5_of        path: the body is body_template with {md5} replaced by the
                file's MD5 ("{md5}  QuorelStudioInstaller.pkg\\n" by default)
  md5_upper     the digest in upper case
  encoding      how a body or md5_of text becomes bytes: a Python codec name
                ("utf-8" by default; "utf-8-sig" and "utf-16" add a
                byte-order mark)
  content_type  Content-Type instead of the default
  headers       extra response headers {name: value}; every header goes out
                as Latin-1, so "\u00e9" is the single byte 0xE9 (not UTF-8)
  length        "exact" (default), "none" (no Content-Length, ends at close),
                "chunked", or a number announced as Content-Length
  piece         bytes per write (65536); delay_ms pauses before each write
  stall_after   after this many body bytes send nothing more (the client
                must give up); stall_seconds bounds it (60)
  reset_after   after this many body bytes (0: right after the head) reset
                the connection, once the client has what was sent before
  close_after   after this many body bytes close the connection cleanly
  hold_after, gate   after this many body bytes wait for the gate
  not_before    a gate: the four stops above wait for it, the body flowing
                on (paced as above) until it opens; one that opens after the
                last byte stops at the end
  opens         a gate that a request answered with this directive opens as
                soon as it arrives
  hold_head     a gate to wait for before answering at all
  ranges        honour Range ("bytes=A-" or "bytes=A-B") / If-Range with 206
                (true)
  range_shift   add this to the first byte position that Content-Range names
  range_short   a 206 carries at most this many bytes, its Content-Range
                naming the shorter range
  etag          ETag to send (default: a strong one from size and time);
                null sends none
  last_modified Last-Modified to send (default from the file's time); null
                sends none
"""

import argparse
import email.utils
import fcntl
import hashlib
import http
import json
import os
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import termios
import threading
import time

LOCK = threading.Lock()
ROUTES = {}
LOG = []
GATES = {}
STOPPING = threading.Event()


def gate(name):
    with LOCK:
        return GATES.setdefault(name, threading.Event())


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder):
    def path(name):
        return os.path.join(folder, name)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "3",
            "-subj", "/CN=QS Test Storage CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    leaves = {
        "good": ("IP:127.0.0.1,DNS:localhost", "3"),
        "wrong_host": ("DNS:wrong-host.example", "3"),
        "expired": ("IP:127.0.0.1,DNS:localhost", "-1"),
    }
    for serial, (name, (san, days)) in enumerate(leaves.items(), start=2):
        with open(path(name + ".ext"), "w") as ext:
            ext.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                      "extendedKeyUsage=serverAuth\nsubjectAltName=" + san + "\n")
        openssl("req", *ec, "-keyout", path(name + ".key"), "-out", path(name + ".csr"), "-subj", "/CN=" + name)
        openssl("x509", "-req", "-in", path(name + ".csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
                "-set_serial", str(serial), "-days", days, "-extfile", path(name + ".ext"), "-out", path(name + ".pem"))
    return {name: (path(name + ".pem"), path(name + ".key")) for name in leaves}


def next_directive(path):
    with LOCK:
        queue = ROUTES.get(path)
        if not queue:
            return {"status": 404, "body": "no such object: " + path}
        return queue.pop(0) if len(queue) > 1 else queue[0]


def reason(status):
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return "Unknown"


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        conn = self.request
        if self.server.tls is not None:
            try:
                conn = self.server.tls.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError):
                return  # the client refused our certificate
        try:
            self.serve(conn)
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def read_head(self, conn):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return None
            data += chunk
            if len(data) > 65536:
                return None
        lines = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
        method, target, _ = lines[0].split(" ", 2)
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        return method, target, headers

    def serve(self, conn):
        head = self.read_head(conn)
        if head is None:
            return
        method, target, headers = head
        entry = {"listener": self.server.name, "method": method, "path": target, "headers": headers, "sent": 0}
        with LOCK:
            LOG.append(entry)
        d = next_directive(target)
        if "opens" in d:
            gate(d["opens"]).set()
        if "hold_head" in d:
            gate(d["hold_head"]).wait(60)

        status = d.get("status", 200)
        out_headers = {}
        if "file" in d:
            with open(d["file"], "rb") as f:
                body = f.read()
            mtime = os.stat(d["file"]).st_mtime
            out_headers["Content-Type"] = "application/octet-stream"
            etag = d.get("etag", '"%x-%x"' % (len(body), int(mtime * 1000)))
            modified = d.get("last_modified", email.utils.formatdate(mtime, usegmt=True))
            if etag is not None:
                out_headers["ETag"] = etag
            if modified is not None:
                out_headers["Last-Modified"] = modified
        elif "md5_of" in d:
            with open(d["md5_of"], "rb") as f:
                digest = hashlib.md5(f.read()).hexdigest()
            if d.get("md5_upper"):
                digest = digest.upper()
            template = d.get("body_template", "{md5}  QuorelStudioInstaller.pkg\n")
            body = template.replace("{md5}", digest).encode(d.get("encoding", "utf-8"))
            out_headers["Content-Type"] = "text/plain; charset=utf-8"
            etag = modified = None
        else:
            body = d.get("body", "").encode(d.get("encoding", "utf-8"))
            out_headers["Content-Type"] = "text/plain; charset=utf-8"
            etag = modified = None
        if "content_type" in d:
            out_headers["Content-Type"] = d["content_type"]

        size = len(body)
        start, stop = 0, size
        wanted = headers.get("range", "")
        if status == 200 and d.get("ranges", True) and wanted.startswith("bytes=") and "-" in wanted:
            validator = headers.get("if-range")
            if validator is None or validator in (etag, modified):
                first_text, _, last_text = wanted[6:].partition("-")
                first = int(first_text)
                last = min(int(last_text), size - 1) if last_text else size - 1
                if first < size:
                    status = 206
                    start, stop = first, last + 1
                    if "range_short" in d:
                        stop = min(stop, start + d["range_short"])
                    shown = first + d.get("range_shift", 0)
                    out_headers["Content-Range"] = "bytes %d-%d/%d" % (shown, stop - 1, size)
                else:
                    status = 416
                    out_headers["Content-Range"] = "bytes */%d" % size
                    body = b""
                    size = stop = 0
        body = body[start:stop]

        length = d.get("length", "exact")
        if length == "exact":
            out_headers["Content-Length"] = str(len(body))
        elif length == "chunked":
            out_headers["Transfer-Encoding"] = "chunked"
        elif isinstance(length, int):
            out_headers["Content-Length"] = str(length)
        out_headers.update(d.get("headers", {}))
        out_headers["Connection"] = "close"

        text = "HTTP/1.1 %d %s\r\n" % (status, reason(status))
        text += "".join("%s: %s\r\n" % kv for kv in out_headers.items()) + "\r\n"
        conn.sendall(text.encode("latin-1"))
        if method == "HEAD":
            return
        self.send_body(conn, body, d, length == "chunked", entry)

    def send_body(self, conn, body, d, chunked, entry):
        piece = d.get("piece", 65536)
        delay = d.get("delay_ms", 0) / 1000.0
        stops = [(d[k], k) for k in ("stall_after", "reset_after", "close_after", "hold_after") if k in d]
        # Until this gate opens no stop is due: the body goes on past them.
        not_before = gate(d["not_before"]) if "not_before" in d else None
        sent = 0
        while True:
            limit = len(body)
            stop = None
            for at, kind in sorted(stops):
                if at >= sent:
                    limit, stop = min(at, len(body)), kind
                    break
            while sent < len(body) and (sent < limit or (stop and not_before and not not_before.is_set())):
                if delay:
                    time.sleep(delay)
                chunk = body[sent:min(sent + piece, limit if sent < limit else len(body))]
                conn.sendall(b"%x\r\n%s\r\n" % (len(chunk), chunk) if chunked else chunk)
                sent += len(chunk)
                entry["sent"] = sent
            if stop is None:
                break
            stops = [(at, kind) for at, kind in stops if kind != stop]
            if stop == "stall_after":
                deadline = time.time() + d.get("stall_seconds", 60)
                while time.time() < deadline and not STOPPING.is_set():
                    time.sleep(0.05)
                return
            if stop == "reset_after":
                # A reset discards what the kernel has not sent yet: wait until
                # the client has everything written so far, the head included.
                deadline = time.time() + 5
                while unacknowledged(conn) > 0 and time.time() < deadline:
                    time.sleep(0.005)
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return
            if stop == "close_after":
                if isinstance(conn, ssl.SSLSocket):
                    conn = conn.unwrap()  # a clean TLS close_notify, then the socket closes
                return
            if stop == "hold_after":
                gate(d["gate"]).wait(60)
        if chunked:
            conn.sendall(b"0\r\n\r\n")


def unacknowledged(conn):
    """Bytes sent on `conn` that the peer has not acknowledged yet (Linux)."""
    return struct.unpack("i", fcntl.ioctl(conn.fileno(), termios.TIOCOUTQ, b"\0\0\0\0"))[0]


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, name, tls):
        self.name = name
        self.tls = tls
        super().__init__(("127.0.0.1", 0), Handler)


def tls_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    return ctx


class PrintUsage(argparse.Action):
    def __call__(self, parser, namespace, values, option_string=None):
        print(__doc__.strip())
        parser.exit(0)


def parse_folder(argv):
    """The folder for the certificates; help or a bad command line ends here,
    before anything is created."""
    parser = argparse.ArgumentParser(prog=os.path.basename(sys.argv[0]), usage="%(prog)s [FOLDER]", add_help=False)
    parser.add_argument("-h", "--help", nargs=0, action=PrintUsage)
    parser.add_argument("folder", nargs="?", default=".")
    return parser.parse_args(argv).folder


def main():
    folder = parse_folder(sys.argv[1:])
    os.makedirs(folder, exist_ok=True)
    certs = make_certificates(folder)
    servers = [Server(name, tls_context(*pair)) for name, pair in certs.items()]
    servers.append(Server("plain", None))
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    ports = {s.name: s.server_address[1] for s in servers}
    print(json.dumps({"ports": ports, "ca": os.path.join(folder, "ca.pem")}), flush=True)

    for line in sys.stdin:
        if not line.strip():
            continue
        command = json.loads(line)
        op = command.get("op")
        answer = {"ok": True}
        if op == "route":
            with LOCK:
                ROUTES[command["path"]] = list(command["responses"])
        elif op == "log":
            with LOCK:
                answer["log"] = list(LOG)
        elif op == "release":
            gate(command["gate"]).set()
        else:
            answer = {"ok": False, "error": "unknown op"}
        print(json.dumps(answer), flush=True)

    # Held and stalled responses are left as they are: the process ends now.
    STOPPING.set()
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:  # Ctrl-C at a terminal stops it without a traceback
        os._exit(130)

#!/usr/bin/env python3
"""Loopback HTTPS stand-in for the maker's servers: the download server's threshold file, the
analytics endpoint and the update server, in one process, driven through a state folder.

  STATE/files/      documents served to GET/HEAD by path (threshold file, manifests, packages)
  STATE/script/     one-shot scripted answers (*.resp), used in name order, each once
  STATE/records/    one file per request received (method, path, listener, headers, body)
  STATE/counts.txt  "<count> <method> <path>" per method and path, rewritten after each request
  STATE/connections.txt   one line per connection: "<listener> request", "<listener> no-request"
                    (closed without a whole request, e.g. a client that refused the
                    certificate after the handshake) or "<listener> tls-failed <reason>"
  STATE/ready       written once every listener is bound: the PID, then each listener's port

A .resp file: first line "METHOD PATH STATUS [delay=SECONDS] [release=NAME]" (METHOD and PATH
may be "*"; STATUS is 200-599, or "drop" to close the connection without answering; the answer
waits SECONDS, or until STATE/release/NAME exists, at most MAX_DELAY; "endless=MEGABYTES"
follows the body with that many MiB of filler and no Content-Length, as a body that never
ends, at most MAX_ENDLESS_MB, or until the client closes), then optional
"Name: value" header lines, an empty line, and the body bytes exactly as they are in the file.
See README.md.

Bounded everywhere: one request per connection, a socket time-out, a cap on connections at
once, request bodies and the server's lifetime; it binds only loopback addresses.
"""

import argparse
import fcntl
import http.server
import ipaddress
import os
import posixpath
import re
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

MAX_CONNECTIONS = 64
MAX_BODY = 32 * 1024 * 1024
MAX_SCRIPT_FILES = 10000
# A scripted answer held back (delay=, release=) waits at most this long; a release without a
# delay waits at most RELEASE_WAIT.
MAX_DELAY = 120.0
RELEASE_WAIT = 60.0
# A body that "never ends" (endless=) ends after this many MiB all the same.
MAX_ENDLESS_MB = 1024
RELEASE_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,99}\Z")


class State:
    def __init__(self, root, analytics_path):
        self.root = root
        self.files = os.path.join(root, "files")
        self.script = os.path.join(root, "script")
        self.used = os.path.join(root, "script", "used")
        self.records = os.path.join(root, "records")
        self.release = os.path.join(root, "release")
        for d in (self.files, self.script, self.used, self.records, self.release):
            os.makedirs(d, exist_ok=True)
        self.analytics_path = analytics_path
        self.lock = threading.Lock()
        self.sequence = 0
        self.counts = {}

    def write_atomic(self, path, data):
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)

    def take_script(self, method, path):
        """The first scripted answer for this request, removed from the queue; None if none."""
        with self.lock:
            try:
                names = sorted(n for n in os.listdir(self.script) if n.endswith(".resp"))
            except OSError:
                return None
            for name in names[:MAX_SCRIPT_FILES]:
                full = os.path.join(self.script, name)
                try:
                    with open(full, "rb") as f:
                        data = f.read(MAX_BODY + 65536)
                except OSError:
                    continue
                answer = parse_script(data)
                if answer is None:
                    log("ignoring malformed script file %s" % name)
                    os.replace(full, os.path.join(self.used, name + ".malformed"))
                    continue
                want_method, want_path = answer[0], answer[1]
                if want_method not in ("*", method) or want_path not in ("*", path):
                    continue
                os.replace(full, os.path.join(self.used, name))
                return answer[2:]
            return None

    def record(self, listener, method, path, headers, body):
        with self.lock:
            self.sequence += 1
            seq = self.sequence
            key = (method, path)
            self.counts[key] = self.counts.get(key, 0) + 1
            lines = ["%d %s %s" % (n, m, p) for (m, p), n in sorted(self.counts.items())]
            self.write_atomic(os.path.join(self.root, "counts.txt"),
                              ("\n".join(lines) + "\n").encode("utf-8", "replace"))
        head = "%s %s\nlistener: %s\n" % (method, path, listener)
        for name, value in headers.items():
            head += "%s: %s\n" % (name, value)
        self.write_atomic(os.path.join(self.records, "%06d.req" % seq),
                          head.encode("utf-8", "replace") + b"\n" + body)

    def connection(self, listener, outcome):
        with self.lock:
            with open(os.path.join(self.root, "connections.txt"), "a") as f:
                f.write("%s %s\n" % (listener, outcome))


def parse_wait(words):
    """(seconds, release name or None) from the first line's options, None when malformed."""
    seconds, release = None, None
    for word in words:
        name, eq, value = word.partition("=")
        if not eq or not value:
            return None
        if name == "delay" and seconds is None:
            try:
                seconds = float(value)
            except ValueError:
                return None
            if not 0 <= seconds <= MAX_DELAY:  # also refuses nan and inf
                return None
        elif name == "release" and release is None and RELEASE_NAME.match(value):
            release = value
        else:
            return None
    if seconds is None:
        seconds = RELEASE_WAIT if release else 0.0
    return seconds, release


def parse_endless(words):
    """(the other words, MiB of filler or 0) from the first line's options, None when malformed."""
    rest, endless = [], None
    for word in words:
        name, eq, value = word.partition("=")
        if name != "endless":
            rest.append(word)
            continue
        if endless is not None or not eq or not value.isdigit():
            return None
        endless = int(value)
        if not 1 <= endless <= MAX_ENDLESS_MB:
            return None
    return rest, endless or 0


def parse_script(data):
    """(method, path, status, headers, body, (wait seconds, release name), endless MiB) from a
    .resp file, None when malformed."""
    head, sep, body = data.partition(b"\n\n")
    if not sep:
        head, sep, body = data.partition(b"\r\n\r\n")
        if not sep:
            head, body = data, b""
    try:
        lines = head.decode("utf-8").replace("\r\n", "\n").split("\n")
    except UnicodeDecodeError:
        return None
    first = lines[0].split()
    if len(first) < 3:
        return None
    method, path, status = first[:3]
    options = parse_endless(first[3:])
    if options is None:
        return None
    wait = parse_wait(options[0])
    if wait is None:
        return None
    if status != "drop":
        if not status.isdigit() or not 200 <= int(status) <= 599:
            return None
        status = int(status)
    headers = []
    for line in lines[1:]:
        if not line:
            continue
        name, colon, value = line.partition(":")
        if not colon or not name.strip():
            return None
        headers.append((name.strip(), value.strip()))
    return method, path, status, headers, body, wait, options[1]


def log(text):
    sys.stderr.write("standin: %s\n" % text)
    sys.stderr.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "BrivoStandIn/1"
    sys_version = ""

    def setup(self):
        self.tls_ok = False
        self.request.settimeout(self.server.socket_timeout)
        try:
            self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            self.server.state.connection(self.server.listener, "tls-failed " + type(e).__name__)
            self.rfile = self.wfile = None
            return
        self.tls_ok = True
        super().setup()

    def handle(self):
        if not self.tls_ok:
            return
        self.answered = False
        try:
            self.close_connection = True
            self.handle_one_request()
        except (OSError, ValueError) as e:
            log("connection ended: %s" % e)
        self.server.state.connection(self.server.listener,
                                     "request" if self.answered else "no-request")

    def finish(self):
        if self.tls_ok:
            try:
                super().finish()
            except OSError:
                pass
        try:
            self.request.close()
        except OSError:
            pass

    def log_message(self, fmt, *args):
        log("%s %s" % (self.server.listener, fmt % args))

    # Every method, known or not, lands here.
    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.answer
        raise AttributeError(name)

    def read_body(self):
        length = self.headers.get("Content-Length")
        if length is not None:
            if not length.strip().isdigit() or int(length) > MAX_BODY:
                return None
            return self.rfile.read(int(length))
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = b""
            for _ in range(100000):
                size_line = self.rfile.readline(1024).split(b";")[0].strip()
                try:
                    size = int(size_line, 16)
                except ValueError:
                    return None
                if size == 0:
                    self.rfile.readline(1024)
                    return body
                if len(body) + size > MAX_BODY:
                    return None
                body += self.rfile.read(size)
                self.rfile.readline(1024)
            return None
        return b""

    def answer(self):
        self.answered = True
        method, path = self.command, self.path
        body = self.read_body()
        if body is None:
            self.server.state.record(self.server.listener, method, path, self.headers, b"")
            self.send(413, [], b"")
            return
        self.server.state.record(self.server.listener, method, path, self.headers, body)
        scripted = self.server.state.take_script(method, path)
        if scripted is not None:
            status, headers, payload, wait, endless = scripted
            self.hold(*wait)
            if status == "drop":
                self.close_connection = True
                return
            self.send(status, headers, payload, endless)
            return
        if method in ("GET", "HEAD"):
            served = self.from_files(path)
            if served is not None:
                self.send(200, [("Content-Type", "application/octet-stream")], served)
                return
        elif method == "POST" and path == self.server.state.analytics_path:
            self.send(200, [], b"")
            return
        self.send(404, [], b"")

    def hold(self, seconds, release):
        """Waits before a scripted answer: seconds, or until the release file exists."""
        deadline = time.monotonic() + seconds
        flag = os.path.join(self.server.state.release, release) if release else None
        while time.monotonic() < deadline:
            if flag and os.path.exists(flag):
                return
            time.sleep(min(0.05, max(0.0, deadline - time.monotonic())))

    def from_files(self, path):
        clean = urllib.parse.unquote(urllib.parse.urlsplit(path).path)
        clean = posixpath.normpath("/" + clean).lstrip("/")
        if not clean or clean.startswith(".."):
            return None
        full = os.path.realpath(os.path.join(self.server.state.files, clean))
        base = os.path.realpath(self.server.state.files)
        if not full.startswith(base + os.sep) or not os.path.isfile(full):
            return None
        with open(full, "rb") as f:
            return f.read(MAX_BODY)

    def send(self, status, headers, payload, endless=0):
        self.send_response(status)
        names = {n.lower() for n, _ in headers}
        for name, value in headers:
            self.send_header(name, value)
        no_body = status in (204, 304) or self.command == "HEAD"
        if status not in (204, 304) and "content-length" not in names and not endless:
            self.send_header("Content-Length", str(len(payload)))
        self.send_header("Connection", "close")
        self.end_headers()
        if no_body:
            return
        self.wfile.write(payload)
        # The closing connection is the only end of this body; a client that stops reading
        # and closes ends it early.
        filler = b"x" * 65536
        try:
            for _ in range(endless * 16):
                self.wfile.write(filler)
        except (OSError, ssl.SSLError):
            self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, port, cert, key, state, socket_timeout):
        self.listener = address
        self.state = state
        self.socket_timeout = socket_timeout
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(cert, key)
        self.slots = threading.BoundedSemaphore(MAX_CONNECTIONS)
        super().__init__((address, port), Handler)

    def server_bind(self):
        # No name look-up of the address (HTTPServer's own does one): loopback only, at once.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def process_request(self, request, client_address):
        if not self.slots.acquire(blocking=False):
            self.shutdown_request(request)
            return
        super().process_request(request, client_address)

    def process_request_thread(self, request, client_address):
        try:
            super().process_request_thread(request, client_address)
        finally:
            self.slots.release()

    def handle_error(self, request, client_address):
        log("%s: request from %s failed: %s" % (self.listener, client_address, sys.exc_info()[1]))


def take_port_lock(path, wait_s):
    """Holds the machine-wide lock of port 443 for the life of this process."""
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o666)
    deadline = time.monotonic() + wait_s
    said = False
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return fd
        except BlockingIOError:
            if time.monotonic() > deadline:
                log("port lock %s still held after %d s: giving up" % (path, wait_s))
                sys.exit(3)
            if not said:
                log("waiting for the port lock %s" % path)
                said = True
            time.sleep(0.5)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--state", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--port", type=int, default=443)
    p.add_argument("--untrusted-cert")
    p.add_argument("--untrusted-key")
    p.add_argument("--untrusted-address", default="127.0.0.2")
    p.add_argument("--analytics-path", default="/b/ss//6")
    p.add_argument("--lock", default="/tmp/brivo-443.lock",
                   help='held while the process lives; "" for none (only for ports other than 443)')
    p.add_argument("--lock-wait", type=int, default=900)
    p.add_argument("--max-seconds", type=int, default=4 * 3600)
    p.add_argument("--socket-timeout", type=float, default=15.0)
    args = p.parse_args()

    addresses = [args.address] + ([args.untrusted_address] if args.untrusted_cert else [])
    for a in addresses:
        if not ipaddress.ip_address(a).is_loopback:
            log("refusing to listen on %s: loopback only" % a)
            return 2

    state = State(os.path.abspath(args.state), args.analytics_path)
    ready = os.path.join(state.root, "ready")
    if os.path.exists(ready):
        os.remove(ready)
    if args.port == 443 and not args.lock:
        log("port 443 is shared by the machine's test runs: it needs --lock")
        return 2
    if args.lock:
        take_port_lock(args.lock, args.lock_wait)

    servers = [Server(args.address, args.port, args.cert, args.key, state, args.socket_timeout)]
    if args.untrusted_cert:
        servers.append(Server(args.untrusted_address, args.port, args.untrusted_cert,
                              args.untrusted_key, state, args.socket_timeout))
    for s in servers:
        threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.2},
                         daemon=True).start()
    # PID, then the port of each listener (port 0 asks the system for a free one).
    ports = " ".join(str(s.server_address[1]) for s in servers)
    state.write_atomic(ready, ("%d\n%s\n" % (os.getpid(), ports)).encode())
    log("listening on %s port %s (pid %d)" % (", ".join(addresses), ports, os.getpid()))
    # Ends by a signal from whoever started it, or at the latest after max-seconds.
    time.sleep(args.max_seconds)
    log("lifetime of %d s is over" % args.max_seconds)
    for s in servers:
        s.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The stand-in server itself: scripted answers in order, records, served files, and requests of
any shape (garbage, silence, oversize, plain HTTP on the TLS port, path escapes) answered or
dropped without the server going down. Runs on free loopback ports, so it needs no port lock."""

import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "standin_server.py")


def make_cert(folder):
    key, cert = os.path.join(folder, "k.pem"), os.path.join(folder, "c.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "1", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                   check=True, capture_output=True, timeout=120)
    return cert, key


class StandInServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="standin-test-")
        cls.cert, key = make_cert(cls.tmp)
        cls.state = os.path.join(cls.tmp, "state")
        cls.log = open(os.path.join(cls.tmp, "server.log"), "w")
        cls.proc = subprocess.Popen(
            [sys.executable, SERVER, "--state", cls.state, "--cert", cls.cert, "--key", key,
             "--port", "0", "--lock", "", "--socket-timeout", "1", "--max-seconds", "600"],
            stdout=cls.log, stderr=subprocess.STDOUT)
        ready = os.path.join(cls.state, "ready")
        for _ in range(300):
            if os.path.exists(ready) or cls.proc.poll() is not None:
                break
            time.sleep(0.1)
        with open(ready) as f:
            pid, port = f.read().split()[:2]
        assert int(pid) == cls.proc.pid
        cls.port = int(port)
        cls.tls = ssl.create_default_context(cafile=cls.cert)

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        with open(os.path.join(cls.tmp, "server.log")) as f:
            cls.server_log = f.read()
        try:
            cls.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            cls.proc.kill()
            cls.proc.wait(timeout=10)
        cls.log.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def tearDown(self):
        self.assertIsNone(self.proc.poll(), "the server went down")
        with open(os.path.join(self.tmp, "server.log")) as f:
            text = f.read()
        self.assertNotIn("Traceback", text)
        self.assertNotIn(" failed: ", text)  # an error escaped a request handler

    def raw(self, data, tls=True, read=True):
        """Sends bytes as they are; returns what came back (b"" when the server closed)."""
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        try:
            if tls:
                sock = self.tls.wrap_socket(sock, server_hostname="localhost")
            if data:
                sock.sendall(data)
            if not read:
                return b""
            out = b""
            while len(out) < 1 << 20:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                out += chunk
            return out
        except (ssl.SSLError, ConnectionError):
            return b""
        finally:
            sock.close()

    def request(self, method, path, body=b"", headers=""):
        head = "%s %s HTTP/1.1\r\nHost: localhost\r\nContent-Length: %d\r\n%s\r\n" % (
            method, path, len(body), headers)
        reply = self.raw(head.encode() + body)
        status_line, _, rest = reply.partition(b"\r\n")
        _, _, payload = rest.partition(b"\r\n\r\n")
        return int(status_line.split()[1]), payload

    def script(self, name, text):
        with open(os.path.join(self.state, "script", name), "wb") as f:
            f.write(text)

    def test_scripted_answers_are_used_once_in_name_order(self):
        self.script("q-2.resp", b"GET /q 200\n\nsecond")
        self.script("q-1.resp", b"GET /q 404\nX-Test: 1\n\nfirst")
        self.script("q-0.resp", b"POST /q 500\n\nnot for GET")
        self.assertEqual(self.request("GET", "/q"), (404, b"first"))
        self.assertEqual(self.request("GET", "/q"), (200, b"second"))
        self.assertEqual(self.request("GET", "/q")[0], 404)      # queue empty: nothing served
        self.assertEqual(self.request("POST", "/q"), (500, b"not for GET"))

    def test_binary_bodies_and_dropped_connections(self):
        self.script("b-1.resp", b"GET /b 200\n\nab\x00cd\r\n\r\nef")
        self.script("b-2.resp", b"* /b drop\n\n")
        self.assertEqual(self.request("GET", "/b"), (200, b"ab\x00cd\r\n\r\nef"))
        self.assertEqual(self.raw(b"GET /b HTTP/1.1\r\nHost: x\r\n\r\n"), b"")

    def test_held_answers_wait_for_their_delay_or_their_release(self):
        # A lower bound only: the answer never comes before its delay.
        self.script("d-1.resp", b"GET /d 200 delay=0.5\n\nlate")
        start = time.monotonic()
        self.assertEqual(self.request("GET", "/d"), (200, b"late"))
        self.assertGreaterEqual(time.monotonic() - start, 0.5)

        # Held until released (the bound is a minute); the request is recorded meanwhile.
        self.script("d-2.resp", b"GET /held 200 release=d-2\n\nreleased")
        got = []
        client = threading.Thread(target=lambda: got.append(self.request("GET", "/held")))
        client.start()
        records = os.path.join(self.state, "records")

        def arrived():
            for name in os.listdir(records):
                with open(os.path.join(records, name), "rb") as f:
                    if f.read().startswith(b"GET /held\n"):
                        return True
            return False
        for _ in range(300):
            if arrived():
                break
            time.sleep(0.1)
        self.assertTrue(arrived())
        self.assertTrue(client.is_alive())  # still held
        with open(os.path.join(self.state, "release", "d-2"), "w"):
            pass
        client.join(30)
        self.assertFalse(client.is_alive())
        self.assertEqual(got, [(200, b"released")])

    def test_endless_bodies_run_to_their_size_or_until_the_client_closes(self):
        self.script("e-1.resp", b"GET /e 200 endless=2\n\n<version>")
        sock = self.tls.wrap_socket(socket.create_connection(("127.0.0.1", self.port), timeout=10),
                                    server_hostname="localhost")
        sock.sendall(b"GET /e HTTP/1.1\r\nHost: localhost\r\n\r\n")
        reply = b""
        try:
            while len(reply) < 8 << 20:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                reply += chunk
        finally:
            sock.close()
        head, _, body = reply.partition(b"\r\n\r\n")
        self.assertNotIn(b"content-length", head.lower())
        self.assertEqual(body, b"<version>" + b"x" * (2 << 20))
        # A client that stops reading early: the server goes on serving others.
        self.script("e-2.resp", b"GET /e 200 endless=64\n\n<version>")
        self.assertTrue(self.raw(b"GET /e HTTP/1.1\r\nHost: localhost\r\n\r\n").startswith(
            b"HTTP/1.1 200"))
        self.assertEqual(self.request("GET", "/e")[0], 404)

    def test_malformed_wait_options_make_the_script_malformed(self):
        for n, line in enumerate([b"GET /w 200 delay=-1", b"GET /w 200 delay=121",
                                  b"GET /w 200 delay=nan", b"GET /w 200 delay=x",
                                  b"GET /w 200 release=../escape", b"GET /w 200 pause=1",
                                  b"GET /w 200 delay=1 delay=2", b"GET /w 200 endless=0",
                                  b"GET /w 200 endless=1025", b"GET /w 200 endless=x",
                                  b"GET /w 200 endless=1 endless=2"]):
            name = "w-%d.resp" % n
            self.script(name, line + b"\n\nnot served")
            self.assertEqual(self.request("GET", "/w")[0], 404, line)
            self.assertTrue(os.path.exists(
                os.path.join(self.state, "script", "used", name + ".malformed")), line)

    def test_records_and_counts_every_request(self):
        self.request("POST", "/b/ss//6", b"<doc a='1'/>", "Content-Type: text/xml\r\n")
        records = sorted(os.listdir(os.path.join(self.state, "records")))
        texts = []
        for r in records:
            with open(os.path.join(self.state, "records", r), "rb") as f:
                texts.append(f.read())
        mine = [t for t in texts if t.startswith(b"POST /b/ss//6\n")]
        self.assertEqual(len(mine), 1)
        self.assertIn(b"\nContent-Type: text/xml\n", mine[0])
        self.assertTrue(mine[0].endswith(b"\n\n<doc a='1'/>"))
        with open(os.path.join(self.state, "counts.txt")) as f:
            self.assertIn("1 POST /b/ss//6\n", f.read())

    def test_serves_files_from_its_folder_only(self):
        os.makedirs(os.path.join(self.state, "files", "pub"), exist_ok=True)
        with open(os.path.join(self.state, "files", "pub", "doc.xml"), "wb") as f:
            f.write(b"<version/>")
        with open(os.path.join(self.tmp, "secret.txt"), "wb") as f:
            f.write(b"secret")
        self.assertEqual(self.request("GET", "/pub/doc.xml"), (200, b"<version/>"))
        self.assertEqual(self.request("GET", "/pub/doc.xml?x=1"), (200, b"<version/>"))
        for path in ("/../secret.txt", "/pub/../../secret.txt", "/%2e%2e/secret.txt",
                     "//" + os.path.join(self.tmp, "secret.txt"), "/"):
            self.assertEqual(self.request("GET", path)[0], 404, path)

    def test_requests_of_any_shape(self):
        shapes = [
            b"",                                              # silence until the time-out
            b"\r\n\r\n",
            b"GARBAGE\r\n\r\n",
            b"GET\r\n\r\n",
            b"BREW /pot HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi",
            b"GET /x HTTP/9.9\r\n\r\n",
            b"GET /" + b"a" * 70000 + b" HTTP/1.1\r\n\r\n",   # request line too long
            b"GET / HTTP/1.1\r\n" + b"X: y\r\n" * 200 + b"\r\n",  # too many headers
            b"POST /b/ss//6 HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n",
            b"POST /b/ss//6 HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
            b"POST /b/ss//6 HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort",  # body never completes
            b"POST /b/ss//6 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
            b"POST /b/ss//6 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
            bytes(range(256)) * 4,
        ]
        for shape in shapes:
            self.raw(shape)
            self.assertIsNone(self.proc.poll(), shape[:40])
        # Plain HTTP and a bare disconnect on the TLS port.
        self.raw(b"GET / HTTP/1.1\r\n\r\n", tls=False)
        self.raw(b"", tls=False, read=False)
        self.assertEqual(self.request("GET", "/still-here")[0], 404)

    def test_refuses_to_listen_beyond_loopback(self):
        out = subprocess.run(
            [sys.executable, SERVER, "--state", os.path.join(self.tmp, "s2"), "--cert", self.cert,
             "--key", self.cert, "--address", "0.0.0.0", "--port", "0", "--lock", ""],
            capture_output=True, timeout=60)
        self.assertEqual(out.returncode, 2)
        self.assertIn(b"loopback only", out.stderr)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""The receiver as the service runs it (feedback_receiver_runner.exe) under Wine, fed by clients
from the Linux side and by the reporting player. Usage:
  receiver_wine_test.py RUNNER_EXE IDLE_EXE PLAYER_EXE"""
import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
import wine_test_support as wine  # noqa: E402

RUNNER, IDLE, PLAYER = sys.argv[1:4]
CONNECT_RE = re.compile(r"^Successfully connected to a socket: (\d+)\. Dumping data in (.+)$")
CLOSE_RE = re.compile(r"^Closing (\d+)$")


def player_folder(profile):
    return os.path.join(wine.linux_path(profile), "AppData", "Roaming", "Tessaline",
                        "Brivo Player")


class ReceiverTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shell = wine.FakeShell(IDLE)
        cls.runner = None
        try:
            # The runner finds the user through the stand-in shell, as the service does.
            probe = wine.Process([RUNNER, "--wait-profile-ms", "20000", "--max-seconds", "60"])
            ok = probe.wait_for(lambda: any(l.startswith("profile: ") for l in probe.lines))
            line = next((l for l in probe.lines if l.startswith("profile: ")), "profile: ")
            cls.profile = line[len("profile: "):]
            # Without the user player folder the port file cannot be written: exit code 1.
            cls.folder = player_folder(cls.profile) if cls.profile else ""
            probe.end()
            if not ok or not cls.profile:
                raise RuntimeError("no profile: %r" % probe.lines)
            shutil.rmtree(os.path.dirname(cls.folder), ignore_errors=True)
            cls.missing = wine.run([RUNNER, "--max-seconds", "30"], timeout=60)
            # A port file left by an earlier run, longer than the new one.
            os.makedirs(cls.folder)
            with open(os.path.join(cls.folder, ".feedback.cfg"), "w") as f:
                f.write("FeedbackServicePort=1 from an earlier run\r\n")
            cls.runner = wine.Process([RUNNER, "--create-folders", "--max-seconds", "240"])
            port_file = os.path.join(cls.folder, ".feedback.cfg")
            deadline = time.monotonic() + 30
            cls.port_text = b""
            while time.monotonic() < deadline:
                if os.path.exists(port_file):
                    with open(port_file, "rb") as f:
                        cls.port_text = f.read()
                    if cls.port_text.startswith(b"FeedbackServicePort=") and \
                            not cls.port_text.endswith(b"\n"):
                        break
                time.sleep(0.1)
            cls.port = int(cls.port_text.split(b"=")[1])
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.runner:
            cls.runner.end()
        cls.shell.end()

    # --- helpers -------------------------------------------------------------------------
    def closed_dumps(self, count, start):
        """Waits until `count` connections after line `start` are closed; returns their dump
        files' bytes, in connect order."""
        def done():
            return self._closed(start) >= count
        self.assertTrue(self.runner.wait_for(done, 60), self.runner.lines[start:])
        paths = []
        for line in self.runner.lines[start:]:
            m = CONNECT_RE.match(line)
            if m:
                paths.append(m.group(2))
        contents = []
        for p in paths:
            with open(wine.linux_path(p), "rb") as f:
                contents.append(f.read())
        return paths, contents

    def _closed(self, start):
        return sum(1 for l in self.runner.lines[start:] if CLOSE_RE.match(l))

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=30)

    # --- cases ---------------------------------------------------------------------------
    def test_port_file_is_replaced_by_the_exact_text(self):
        self.assertRegex(self.port_text, rb"^FeedbackServicePort=\d{1,5}$")
        self.assertEqual(len(self.port_text), 20 + len(str(self.port)))
        self.assertNotEqual(self.port, 0)

    def test_missing_player_folder_ends_the_receiver_with_exit_code_1(self):
        self.assertEqual(self.missing.returncode, 1, self.missing.stdout)

    def test_server_listens_on_127_0_0_1_only(self):
        # Bound to every interface, the port would answer on 127.0.0.2 and the host's addresses.
        others = {"127.0.0.2"}
        try:
            others |= set(subprocess.run(["hostname", "-I"], capture_output=True, text=True,
                                         timeout=10).stdout.split())
        except OSError:
            pass
        for address in sorted(a for a in others if ":" not in a):
            with self.assertRaises(OSError, msg=address):
                socket.create_connection((address, self.port), timeout=2).close()

    def today_folder(self):
        return os.path.join(self.folder, "FeedbackData", "Intermediate", time.strftime("%d-%m-%Y"))

    def test_silent_connections_leave_no_file(self):
        folder = self.today_folder()
        before = set(os.listdir(folder)) if os.path.isdir(folder) else set()
        start = len(self.runner.lines)
        for _ in range(20):
            self.connect().close()
        self.assertTrue(self.runner.wait_for(lambda: self._closed(start) >= 20, 60),
                        self.runner.lines[start:])
        after = set(os.listdir(folder)) if os.path.isdir(folder) else set()
        self.assertEqual(after - before, set())
        self.assertFalse(any(CONNECT_RE.match(l) for l in self.runner.lines[start:]))

    def test_bytes_are_stored_unchanged_and_in_order_in_a_uuid_named_dump(self):
        start = len(self.runner.lines)
        payload = os.urandom(20000)
        with self.connect() as c:
            for i in range(0, len(payload), 3000):
                c.sendall(payload[i:i + 3000])
        paths, contents = self.closed_dumps(1, start)
        self.assertEqual(contents, [payload])
        name = paths[0].rsplit("\\", 1)[1]
        day = paths[0].rsplit("\\", 2)[1]
        self.assertRegex(name, r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
        self.assertEqual(day, time.strftime("%d-%m-%Y"))

    def test_seventy_concurrent_connections_are_all_stored(self):
        start = len(self.runner.lines)
        payloads = [os.urandom(40000 + 997 * i) for i in range(70)]

        def accepted():
            return sum(1 for l in self.runner.lines[start:] if CONNECT_RE.match(l))

        # Clients open one at a time, each once the receiver has its first bytes: seventy
        # simultaneous handshakes would overflow the listen backlog (32) before the receiver
        # gets to accept, and the kernel then drops handshakes the client already counts as
        # done. Each sends the rest of its report while the others keep connecting, so the
        # receiver is full for a while and latecomers wait in the backlog.
        errors = []

        def send(c, data):
            try:
                c.sendall(data)
                c.close()
            except OSError as e:
                errors.append(e)

        clients, threads = [], []
        try:
            for i in range(70):
                c = self.connect()
                clients.append(c)
                c.sendall(payloads[i][:1])
                if i < 63:
                    self.assertTrue(self.runner.wait_for(lambda: accepted() > i, 30),
                                    self.runner.lines[start:])
                t = threading.Thread(target=send, args=(c, payloads[i][1:]))
                t.start()
                threads.append(t)
            for t in threads:
                t.join(90)
            self.assertEqual(errors, [])
        finally:
            for c in clients:
                c.close()
        _, contents = self.closed_dumps(70, start)
        stored = sorted(hashlib.sha256(c).hexdigest() for c in contents)
        sent = sorted(hashlib.sha256(p).hexdigest() for p in payloads)
        self.assertEqual(stored, sent)

    def test_sixty_three_quiet_connections_cannot_keep_a_player_out(self):
        start = len(self.runner.lines)

        def accepted():
            return sum(1 for l in self.runner.lines[start:] if CONNECT_RE.match(l))

        # Each sends one byte, so that its acceptance shows, and then nothing.
        quiet = []
        try:
            for i in range(63):
                c = self.connect()
                quiet.append(c)
                c.sendall(b"q")
                self.assertTrue(self.runner.wait_for(lambda: accepted() > i, 30),
                                self.runner.lines[start:])
            report = os.urandom(5000)
            with self.connect() as player:
                player.sendall(report)
            # Served at once, in place of the connection that has held its slot the longest,
            # long before the idle time-out (60 s) would free a slot.
            launched = time.monotonic()
            self.assertTrue(self.runner.wait_for(lambda: self._closed(start) >= 2, 40),
                            self.runner.lines[start:])
            self.assertLess(time.monotonic() - launched, 10)
            paths = [CONNECT_RE.match(l).group(2) for l in self.runner.lines[start:]
                     if CONNECT_RE.match(l)]
            self.assertEqual(len(paths), 64)
            with open(wine.linux_path(paths[-1]), "rb") as f:
                self.assertEqual(f.read(), report)
            # The one replaced is the first, closed by the receiver.
            quiet[0].settimeout(10)
            self.assertEqual(quiet[0].recv(1), b"")
        finally:
            for c in quiet:
                c.close()
        self.closed_dumps(64, start)

    def test_player_reads_the_port_file_and_its_streams_are_stored(self):
        start = len(self.runner.lines)
        work = os.path.join(wine.PREFIX, "drive_c", "playertest")
        os.makedirs(work, exist_ok=True)
        with open(os.path.join(work, "items.txt"), "w") as f:
            f.write(".tlm.version int 3\n"
                    ".analytics.useragent string Mozilla/5.0 (Windows NT 6.1; Win64; x64)\n"
                    ".analytics.player.version string 11.2.3.4\n"
                    ".analytics.wmode string direct\n"
                    ".analytics.mvx.version int 10\n"
                    ".analytics.api string brivo.display::Bitmap\n")
        out = wine.run([PLAYER, "--items", "C:\\playertest\\items.txt", "--out",
                        "C:\\playertest\\stream.bin"])
        self.assertEqual(out.returncode, 0, out.stderr)
        sent = wine.run([PLAYER, "--items", "C:\\playertest\\items.txt", "--chunk", "7",
                         "--delay-ms", "5", "--connections", "3"])
        self.assertEqual(sent.returncode, 0, sent.stderr)
        _, contents = self.closed_dumps(3, start)
        with open(os.path.join(work, "stream.bin"), "rb") as f:
            stream = f.read()
        self.assertGreater(len(stream), 20)
        self.assertEqual(contents, [stream] * 3)

    def test_enable_local_app_data_moves_the_player_folder(self):
        config = os.path.join(wine.PREFIX, "drive_c", "windows", "syswow64", "Tessal", "Brivo",
                              "tvs.cfg")
        saved = open(config, "rb").read() if os.path.exists(config) else None
        local = os.path.join(wine.linux_path(self.profile), "AppData", "Local", "Tessaline")
        runner = None
        try:
            os.makedirs(os.path.dirname(config), exist_ok=True)
            with open(config, "w") as f:
                f.write("EnableLocalAppData=1\r\n")
            launched = time.time()
            runner = wine.Process([RUNNER, "--create-folders", "--max-seconds", "30"])
            port_file = os.path.join(local, "Brivo Player", ".feedback.cfg")

            def written():
                return os.path.exists(port_file) and os.path.getmtime(port_file) >= launched
            deadline = time.monotonic() + 20
            while not written() and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertTrue(written(), runner.lines)
            with open(port_file, "rb") as f:
                self.assertRegex(f.read(), rb"^FeedbackServicePort=\d{1,5}$")
        finally:
            if runner:
                runner.end()
            if saved is None:
                if os.path.exists(config):
                    os.remove(config)
            else:
                with open(config, "wb") as f:
                    f.write(saved)
            shutil.rmtree(local, ignore_errors=True)

    def test_console_messages_pair_every_connect_with_a_close(self):
        start = len(self.runner.lines)
        for _ in range(3):
            with self.connect() as c:
                c.sendall(b"x")
        self.closed_dumps(3, start)
        lines = self.runner.lines[start:]
        opened = [CONNECT_RE.match(l).group(1) for l in lines if CONNECT_RE.match(l)]
        closed = [CLOSE_RE.match(l).group(1) for l in lines if CLOSE_RE.match(l)]
        self.assertEqual(sorted(opened), sorted(closed))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

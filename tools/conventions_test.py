#!/usr/bin/env python3
"""The conventions every support tool follows, one table over every tool: --help and -h (what it
does, its options and exit codes, on stdout, exit 0), --version, an unknown option (exit 2,
named on stderr), a missing file, a folder and an empty file (each with its reason on stderr),
and each tool's exit codes. Native builds run the tools directly, Windows builds under Wine.
Usage: conventions_test.py BUILD_DIR"""
import os
import re
import shutil
import socket
import sys
import tempfile
import threading
import unittest

BUILD = sys.argv[1]
WINDOWS = os.path.exists(os.path.join(BUILD, "tools", "installlog", "installlog.exe"))
if WINDOWS:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "feedback",
                                    "testing"))
    import wine_test_support as wine  # noqa: E402
else:
    import subprocess

# Every tool a user, support engineer or test runs: (name, native too, takes files).
TOOLS = [
    ("installlog", True, True),
    ("tavodump", True, True),
    ("reportview", True, True),
    ("pkgverify", False, True),
    ("svcinfo", False, False),
    ("tvscfg", False, False),
    ("status", False, False),
    ("brivo_player", True, True),
    ("publish", True, False),
]

# Tools of the release engineer's machine: built natively only.
NATIVE_ONLY = {"publish"}

# A tool whose folder is not named after it.
FOLDERS = {"brivo_player": "player"}

# The option a tool takes its input file with, where it is not a plain argument.
FILE_OPTIONS = {"brivo_player": ["--items"]}

# Per file-reading tool: the exit code for a file that cannot be read and for an empty one.
FILE_EXITS = {
    "installlog": (2, 1),
    "tavodump": (2, 1),
    "reportview": (1, 1),
    "pkgverify": (2, 2),
    "brivo_player": (2, 2),
}

# Further rows per tool: (arguments, exit code, stream, pattern).
OWN_ROWS = {
    "installlog": [([], 2, "err", r"no log file given"),
                   (["--level", "loud", "x"], 2, "err", r"--level needs"),
                   (["--codes"], 0, "out", r"1217 \[error\]")],
    "tavodump": [([], 2, "err", r"no file given"),
                 (["a", "b"], 2, "err", r"not also 'b'")],
    "reportview": [([], 2, "err", r"no report file given"),
                   (["--os"], 2, "err", r"--os needs a non-empty value")],
    "pkgverify": [([], 2, "err", r"no package given"),
                  (["--anchor"], 2, "err", r"--anchor needs")],
    "svcinfo": [([], 2, "err", r"no service name given"),
                (["NoSuchService"], 1, "err",
                 r"NoSuchService: not installed \(error 1060 \(.+\)\)"),
                (["RpcSs"], 0, "out", r"state +\w+")],
    "tvscfg": [([], 2, "err", r"no command given"),
               (["frob"], 2, "err", r"unknown command 'frob'"),
               (["get"], 2, "err", r"'get' takes 1 argument"),
               (["set", "a=b", "1"], 2, "err", r"cannot hold the key 'a=b'"),
               (["path"], 0, "out", r"tvs\.cfg"),
               (["get", "NoSuchConventionsKey"], 1, "err", r"NoSuchConventionsKey is not set")],
    "status": [(["extra"], 2, "err", r"unexpected argument 'extra'"),
               (["--log-entries", "x"], 2, "err", r"--log-entries needs a number")],
    "publish": [([], 2, "err", r"no command given"),
                (["frob"], 2, "err", r"unknown command 'frob'"),
                (["verify"], 2, "err", r"no tree given"),
                (["build", "r.json"], 2, "err", r"no OUT folder given"),
                (["verify", "--anchor"], 2, "err", r"--anchor needs a file")],
    "brivo_player": [([], 2, "err", r"give exactly one of --items, --raw, --random"),
                     (["--items"], 2, "err", r"--items needs a file"),
                     (["--random", "1", "x"], 2, "err", r"unexpected argument 'x'"),
                     (["--random", "1k"], 2, "err", r"--random needs a number of bytes"),
                     (["--random", "1", "--chunk", "x"], 2, "err", r"--chunk needs a number"),
                     (["--random", "1", "--connections", "0"], 2, "err",
                      r"--connections needs a number from 1 to 1000, not '0'"),
                     (["--random", "1", "--port", "70000"], 2, "err",
                      r"--port needs a port from 1 to 65535, not '70000'"),
                     (["--random", "1", "--port", "1", "--local"], 2, "err",
                      r"give at most one of --port, --port-file, --local")],
}


def program(name):
    return os.path.join(BUILD, "tools", FOLDERS.get(name, name), name + (".exe" if WINDOWS else ""))


def host_path(path):
    return "Z:" + path.replace("/", "\\") if WINDOWS else path


def run(name, args):
    if WINDOWS:
        out = wine.run([program(name)] + list(args), timeout=60)
    else:
        out = subprocess.run([program(name)] + list(args), capture_output=True, text=True,
                             timeout=60)
    return out.returncode, out.stdout.replace("\r\n", "\n"), out.stderr.replace("\r\n", "\n")


def expected_here(tool):
    return tool[1] if not WINDOWS else tool[0] not in NATIVE_ONLY


def available():
    return [t for t in TOOLS if expected_here(t) and os.path.exists(program(t[0]))]


class Conventions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="conventions_")
        open(os.path.join(cls.dir, "empty"), "wb").close()
        os.mkdir(os.path.join(cls.dir, "folder"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def check(self, name, args, code, stream, pattern):
        got, out, err = run(name, args)
        text = out if stream == "out" else err
        self.assertEqual(got, code, "%s %s -> %d\nstdout: %s\nstderr: %s" % (name, args, got, out, err))
        self.assertRegex(text, pattern, "%s %s on std%s" % (name, args, stream))
        return out, err

    def test_every_tool_is_here(self):
        expected = [t[0] for t in TOOLS if expected_here(t)]
        self.assertEqual([t[0] for t in available()], expected)

    def test_help_version_and_unknown_option(self):
        for name, _, _ in available():
            with self.subTest(name):
                out, err = self.check(name, ["--help"], 0, "out", r"^usage: " + name)
                self.assertIn("Exit status", out)
                self.assertIn("--version", out)
                self.assertEqual(err, "")
                self.assertEqual(run(name, ["-h"])[1], out)
                self.check(name, ["--version"], 0, "out", r"^%s \d+\.\d+\.\d+\.\d+\n$" % name)
                _, err = self.check(name, ["--bogus"], 2, "err",
                                    r"^%s: unknown option '--bogus'\n" % name)
                self.assertIn("usage: " + name, err)

    def test_file_errors_name_the_file_and_the_reason(self):
        cases = [("missing", os.path.join(self.dir, "absent"), 0,
                  r"(No such file|cannot find|not find)"),
                 ("folder", os.path.join(self.dir, "folder"), 0, r"is a folder"),
                 ("empty", os.path.join(self.dir, "empty"), 1, r"is empty")]
        for name, _, takes_files in available():
            if not takes_files:
                continue
            for what, path, which, reason in cases:
                with self.subTest(tool=name, case=what):
                    shown = host_path(path)
                    got, out, err = run(name, FILE_OPTIONS.get(name, []) + [shown])
                    self.assertEqual(got, FILE_EXITS[name][which], err)
                    self.assertRegex(err, re.escape(shown) + r": .*" + reason)

    def test_each_tools_own_rows(self):
        for name, _, _ in available():
            for args, code, stream, pattern in OWN_ROWS[name]:
                with self.subTest(tool=name, args=args):
                    self.check(name, args, code, stream, pattern)

    def test_player_says_what_it_sent_and_why_it_could_not(self):
        if "brivo_player" not in [t[0] for t in available()]:
            self.skipTest("brivo_player is not built")
        items = os.path.join(self.dir, "items.txt")
        with open(items, "w") as f:
            f.write(".tlm.version int 3\n.analytics.wmode string direct\n")
        stream = os.path.join(self.dir, "stream.bin")
        out, _ = self.check("brivo_player", ["--items", host_path(items), "--out",
                                             host_path(stream)], 0, "out",
                            r"^wrote \d+ bytes to " + re.escape(host_path(stream)) + r"\n$")
        with open(stream, "rb") as f:
            expected = f.read()
        self.assertIn("wrote %d bytes" % len(expected), out)
        self.check("brivo_player", ["--items", host_path(items), "--out",
                                    host_path(os.path.join(self.dir, "absent", "s.bin"))], 1,
                   "err", r"absent.s\.bin: cannot be written: .*(No such file|cannot find)")
        with open(os.path.join(self.dir, "bad.txt"), "w") as f:
            f.write(".tlm.version int 3\n.tlm.version float 3\n")
        self.check("brivo_player", ["--items", host_path(os.path.join(self.dir, "bad.txt"))], 2,
                   "err", r"bad\.txt: line 2")

        port_file = os.path.join(self.dir, "port.cfg")
        self.check("brivo_player", ["--random", "5", "--port-file", host_path(port_file)], 1,
                   "err", re.escape(host_path(port_file)) +
                   r": .*(No such file|cannot find).*the feedback service writes it")
        with open(port_file, "w") as f:
            f.write("FeedbackServicePort=none")
        self.check("brivo_player", ["--random", "5", "--port-file", host_path(port_file)], 1,
                   "err", r"port\.cfg: holds no port")

        with socket.socket() as unused:  # a port nothing listens on once it is closed
            unused.bind(("127.0.0.1", 0))
            refused = unused.getsockname()[1]
        self.check("brivo_player", ["--random", "5", "--port", str(refused)], 1, "err",
                   r"cannot connect to 127\.0\.0\.1:%d: \S" % refused)

        # Two connections to a listener on this side, each receiving the stream written above.
        received = []
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(4)
            listener.settimeout(60)

            def accept_two():
                for _ in range(2):
                    connection, _ = listener.accept()
                    with connection:
                        data = b""
                        while chunk := connection.recv(65536):
                            data += chunk
                        received.append(data)
            acceptor = threading.Thread(target=accept_two)
            acceptor.start()
            with open(port_file, "w") as f:
                f.write("FeedbackServicePort=%d" % listener.getsockname()[1])
            self.check("brivo_player", ["--items", host_path(items), "--port-file",
                                        host_path(port_file), "--connections", "2", "--chunk",
                                        "3"], 0, "out",
                       r"^sent 2 connection\(s\) to port %d, %d bytes on each\n$" %
                       (listener.getsockname()[1], len(expected)))
            acceptor.join(60)
        self.assertEqual(received, [expected, expected])

    @unittest.skipUnless(WINDOWS, "tvscfg is a Windows program")
    def test_tvscfg_tells_absent_empty_and_unreadable_apart(self):
        cfg = wine.linux_path(run("tvscfg", ["path"])[1].strip())
        os.makedirs(os.path.dirname(cfg), exist_ok=True)
        saved = open(cfg, "rb").read() if os.path.exists(cfg) else None
        try:
            with open(cfg, "wb") as f:
                f.write(b"EmptyKey=\r\nFull=yes\r\n")
            # The settings code keeps no entry for "Key=": for the services it is not set.
            self.check("tvscfg", ["get", "EmptyKey"], 1, "err", r"EmptyKey is not set")
            self.check("tvscfg", ["get", "Full"], 0, "out", r"^yes\n$")
            self.check("tvscfg", ["get", "Absent"], 1, "err", r"Absent is not set in .*tvs\.cfg")
            self.check("tvscfg", ["set", "Full", "no"], 0, "out", r"saved Full in .*tvs\.cfg")
            with open(cfg, "wb") as f:
                f.write("\ufeffFull=yes\r\n".encode("utf-16-le"))
            self.check("tvscfg", ["get", "Full"], 3, "err", r"is UTF-16")
            self.check("tvscfg", ["set", "Full", "no"], 3, "err", r"is UTF-16")
            os.remove(cfg)
            self.check("tvscfg", ["get", "Full"], 1, "err", r"does not exist, so Full is not set")
        finally:
            if saved is None:
                if os.path.exists(cfg):
                    os.remove(cfg)
            else:
                with open(cfg, "wb") as f:
                    f.write(saved)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

"""Helpers of the feedback service's Wine tests: run our programs under wine64, map paths,
and make sure every process started here is ended, even when a test fails."""
import os
import queue
import shutil
import subprocess
import threading
import time

WINE = "/usr/lib/wine/wine64"
PREFIX = os.environ.get("WINEPREFIX", "")


def linux_path(windows_path):
    """C:\\users\\root\\x -> $WINEPREFIX/drive_c/users/root/x"""
    drive, rest = windows_path[0].lower(), windows_path[2:].replace("\\", "/").lstrip("/")
    return os.path.join(PREFIX, "dosdevices", drive + ":", rest)


def wine_env():
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.pop("DISPLAY", None)
    return env


def run(args, timeout=60):
    return subprocess.run([WINE] + args, capture_output=True, text=True, timeout=timeout,
                          env=wine_env())


class Process:
    """A Windows program under wine64 whose output lines are collected as they come."""

    def __init__(self, args):
        self.proc = subprocess.Popen([WINE] + args, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, env=wine_env())
        self.lines = []
        self._new = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\r\n"))
            self._new.put(None)

    def wait_for(self, predicate, timeout=30.0):
        deadline = time.monotonic() + timeout
        while not predicate():
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None and self._new.empty():
                return predicate()
            try:
                self._new.get(timeout=min(left, 0.2))
            except queue.Empty:
                pass
        return True

    def end(self):
        if self.proc.poll() is None:
            self.proc.kill()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        self.proc.stdout.close()


class FakeShell:
    """Our idle program copied into the prefix as C:\\fakeshell\\explorer.exe and started by
    full path: the stand-in for the interactive user's shell."""

    def __init__(self, idle_exe, seconds=300):
        folder = os.path.join(PREFIX, "drive_c", "fakeshell")
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(idle_exe, os.path.join(folder, "explorer.exe"))
        self.process = Process(["C:\\fakeshell\\explorer.exe", str(seconds)])

    def end(self):
        self.process.end()

"""Helpers of the feedback service's Wine tests: run our programs under the Wine loader that fits
them, map paths, and make sure every process started here is ended, even when a test fails."""
import os
import queue
import re
import shutil
import struct
import subprocess
import threading
import time

# By full path: with the 32-bit loader installed, /usr/bin/wine picks it for everything.
WINE64 = "/usr/lib/wine/wine64"
WINE32 = "/usr/lib/wine/wine"
PREFIX = os.environ.get("WINEPREFIX", "")
IMAGE_FILE_MACHINE_I386 = 0x14C


def linux_path(windows_path):
    """C:\\users\\root\\x -> $WINEPREFIX/drive_c/users/root/x"""
    drive, rest = windows_path[0].lower(), windows_path[2:].replace("\\", "/").lstrip("/")
    return os.path.join(PREFIX, "dosdevices", drive + ":", rest)


def pe_machine(path):
    """The machine field of a Windows program's PE header, or None when it is not one."""
    try:
        with open(path, "rb") as f:
            if f.read(2) != b"MZ":
                return None
            f.seek(0x3C)
            (offset,) = struct.unpack("<I", f.read(4))
            f.seek(offset)
            signature, machine = struct.unpack("<4sH", f.read(6))
    except (OSError, struct.error):
        return None
    return machine if signature == b"PE\0\0" else None


def loader_for(program):
    """The 32-bit loader for an i686 program (it runs as a WOW64 process of the win64 prefix);
    wine64 for an x86_64 one and for Wine's own tools named without a path (reg, cmd)."""
    path = linux_path(program) if re.match(r"^[A-Za-z]:\\", program) else program
    return WINE32 if pe_machine(path) == IMAGE_FILE_MACHINE_I386 else WINE64


def command(args):
    return [loader_for(args[0])] + list(args)


def wine_env():
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.pop("DISPLAY", None)
    return env


def run(args, timeout=60):
    return subprocess.run(command(args), capture_output=True, text=True, timeout=timeout,
                          env=wine_env())


def wait(predicate, timeout=60.0, step=0.2):
    """Polls until predicate() holds or the time is up; its last answer."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def service_state(name):
    """The service manager's state number of a service (4 running, 1 stopped), 0 when unknown."""
    out = run(["sc", "query", name]).stdout
    match = re.search(r"STATE\s*:\s*(\d+)", out)
    return int(match.group(1)) if match else 0


def stop_service(name, timeout=60.0):
    """Stops a service and waits until it is stopped. A stop sent while the service is still
    starting is refused, so it is sent again for as long as the service starts or runs."""
    def stopped():
        state = service_state(name)
        if state in (2, 4):  # start pending, running
            run(["sc", "stop", name])
        return state == 1
    return wait(stopped, timeout, step=0.5)


class Process:
    """A Windows program under Wine whose output lines are collected as they come."""

    def __init__(self, args):
        self.proc = subprocess.Popen(command(args), stdout=subprocess.PIPE,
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

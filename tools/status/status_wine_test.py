#!/usr/bin/env python3
"""tools/status under Wine on a prefix with both services installed (from copies, so that a
program can be taken away): a consistent machine reads clean (exit 0), then one table row per
inconsistency the tool reports, each made on the prefix, seen with exit 1, and put back. Every
run also checks that the tool changed nothing it reads. Usage:
  status_wine_test.py STATUS_EXE UPDATE_SERVICE_EXE FEEDBACK_SERVICE_EXE"""
import datetime
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "feedback", "testing"))
import wine_test_support as wine  # noqa: E402

STATUS, UPDATE_EXE, FEEDBACK_EXE = sys.argv[1:4]
UPDATE = "VelmontBrivoPlayerUpdateSvc"
FEEDBACK = "VelmontBrivoPlayerFeedbackSvc"
FOLDER_WIN = "C:\\statustest"
FOLDER = wine.linux_path(FOLDER_WIN)
UPDATE_COPY = FOLDER_WIN + "\\BrivoPlayerUpdateService.exe"
FEEDBACK_COPY = FOLDER_WIN + "\\BrivoPlayerFeedbackService.exe"
BRIVO = wine.linux_path("C:\\windows\\syswow64\\Tessal\\Brivo")
CFG = os.path.join(BRIVO, "tvs.cfg")
LOG = os.path.join(BRIVO, "BrivoInstall32.log")
JOB = wine.linux_path("C:\\windows\\tasks\\Velmont Brivo Player Updater.job")
STATE_KEY = "HKLM\\SOFTWARE\\Wow6432Node\\Tessaline\\BrivoPlayerSAU"
PLAYER_FOLDER = wine.linux_path("C:\\users\\root\\AppData\\Roaming\\Tessaline\\Brivo Player")
PORT_FILE = os.path.join(PLAYER_FOLDER, ".feedback.cfg")
# Wine's Task Scheduler 2.0 is a stub (the repetition pattern of a trigger cannot be read, so the
# update service's -install stops before registering any task), and Wine reports Windows 7 by
# default, which picks 2.0. The update service is told it runs on Windows XP, by its program
# name only, so that it registers the task through Task Scheduler 1.0, which Wine implements, and
# the tool has a real task to find. The tool itself keeps the prefix's version.
XP_FOR_UPDATE = "HKCU\\Software\\Wine\\AppDefaults\\BrivoPlayerUpdateService.exe"

# The task's work item (the .job file): its header keeps the flags and the last run time at fixed
# offsets, and the offset of the trigger count, after which the trigger records follow.
JOB_FLAGS = 48
JOB_LAST_RUN = 52
JOB_TRIGGER_OFFSET = 22
TRIGGER_BEGIN_YEAR = 4  # within a trigger record
TASK_FLAG_DISABLED = 0x4
FAR_AHEAD = datetime.date.today().year + 50


def job_bytes():
    with open(JOB, "rb") as f:
        return bytearray(f.read())


def first_trigger(data):
    return struct.unpack_from("<H", data, JOB_TRIGGER_OFFSET)[0] + 2


def has_run(data):
    return struct.unpack_from("<8H", data, JOB_LAST_RUN) != (0,) * 8


def move_first_run_far_ahead():
    """The prefix's own scheduler runs a 1.0 task's daily trigger at its start time (the update
    service's is 00:MM local time, MM drawn at install): it then rewrites the work item and starts
    the update program, which changes what the tool reads in the middle of a comparison. The
    trigger's first day is moved decades ahead, and the work item saved once more through the
    scheduler interface (-install repairs the task keeping its trigger) so that the scheduler
    reloads it and computes no run during the test."""
    data = job_bytes()
    struct.pack_into("<H", data, first_trigger(data) + TRIGGER_BEGIN_YEAR, FAR_AHEAD)
    with open(JOB, "r+b") as f:
        f.write(data)
    out = wine.run([UPDATE_COPY, "-install"], timeout=120)
    assert out.returncode == 0, out.stdout + out.stderr
    data = job_bytes()
    begins = struct.unpack_from("<H", data, first_trigger(data) + TRIGGER_BEGIN_YEAR)[0]
    assert begins == FAR_AHEAD, "the repair did not keep the trigger's first day: %d" % begins
    if has_run(data):
        # It ran in the moment between the install and the move: let that run end and reset
        # the state it wrote.
        assert wine.wait(lambda: wine.service_state(UPDATE) == 1, 120), "update service runs on"
        out = wine.run([UPDATE_COPY, "-install"], timeout=120)
        assert out.returncode == 0, out.stdout + out.stderr


def fingerprint():
    """What the tool reads and must leave alone: the files' bytes, the state key's values, the
    task's work item, the services' states and the feedback folder's names."""
    parts = []
    for path in (CFG, LOG, JOB, PORT_FILE):
        try:
            with open(path, "rb") as f:
                parts.append(hashlib.sha256(f.read()).hexdigest())
        except OSError:
            parts.append("absent")
    parts.append(wine.run(["reg", "query", STATE_KEY]).stdout)
    parts.append(str(sorted(os.walk(PLAYER_FOLDER))))
    parts.append(str(wine.service_state(UPDATE)) + str(wine.service_state(FEEDBACK)))
    return parts


def imports(program):
    """The DLLs a Windows program imports, from objdump's private headers."""
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", program], capture_output=True,
                         text=True).stdout
    return {line.split()[-1].lower() for line in out.splitlines() if "DLL Name:" in line}


class StatusOnAMachineWithBothServices(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(FOLDER, exist_ok=True)
        shutil.copyfile(UPDATE_EXE, os.path.join(FOLDER, "BrivoPlayerUpdateService.exe"))
        shutil.copyfile(FEEDBACK_EXE, os.path.join(FOLDER, "BrivoPlayerFeedbackService.exe"))
        os.makedirs(BRIVO, exist_ok=True)
        cls.saved_cfg = open(CFG, "rb").read() if os.path.exists(CFG) else None
        if os.path.exists(PORT_FILE):
            os.remove(PORT_FILE)  # left by another test of the prefix
        out = wine.run(["reg", "add", XP_FOR_UPDATE, "/v", "Version", "/d", "winxp", "/f"])
        assert out.returncode == 0, out.stdout + out.stderr
        for program in (UPDATE_COPY, FEEDBACK_COPY):
            out = wine.run([program, "-install"], timeout=120)
            assert out.returncode == 0, out.stdout + out.stderr
        assert os.path.exists(JOB), "the update service registered no Task Scheduler 1.0 task"
        move_first_run_far_ahead()
        # Installed, then stopped (a stop removes its port file): a running feedback service
        # would publish its port whenever the stand-in answers, in the middle of a comparison.
        assert wine.stop_service(FEEDBACK), "feedback service not stopped"

    @classmethod
    def tearDownClass(cls):
        for program in (FEEDBACK_COPY, UPDATE_COPY):
            wine.run([program, "-uninstall"], timeout=120)
        wine.run(["reg", "delete", XP_FOR_UPDATE, "/f"])
        if cls.saved_cfg is not None:
            with open(CFG, "wb") as f:
                f.write(cls.saved_cfg)
        shutil.rmtree(FOLDER, ignore_errors=True)

    def status(self, *args):
        before = fingerprint()
        out = wine.run([STATUS] + list(args), timeout=60)
        self.assertEqual(fingerprint(), before, "status changed what it reads")
        return out

    def test_a_consistent_machine_reads_clean(self):
        out = self.status()
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        for expected in ("Update service (" + UPDATE + ")", "start type    on demand",
                         "Feedback service (" + FEEDBACK + ")", "start type    automatic",
                         "collecting    no: the service is not running",
                         "runs          " + UPDATE_COPY, "last check    never",
                         "frequency     every 1 day(s)", "consent       \"1\"",
                         "verbose log   off (turn on: tvscfg set SilentAutoUpdateVerboseLogging 1)",
                         "Nothing inconsistent found."):
            self.assertIn(expected, out.stdout)
        self.assertRegex(out.stdout, r"binary path   .*BrivoPlayerUpdateService\.exe")
        self.assertRegex(out.stdout, r"last exit     \d+ \(")
        self.assertIn("runs          " + UPDATE_COPY + "\n  enabled       yes\n", out.stdout)
        # A clean install through Task Scheduler 1.0 logs nothing; the log gets entries only
        # once the prefix's scheduler runs the task (at its minute of the hour).
        self.assertRegex(out.stdout, r"Install log \(.*\)\n  (no log yet|entries       \d+)")

    def test_it_cannot_reach_the_network(self):
        # No network library is linked in, so no code path of it can make a request.
        dlls = imports(STATUS)
        self.assertTrue(dlls, "no import table read")
        self.assertFalse(dlls & {"winhttp.dll", "wininet.dll", "ws2_32.dll", "wsock32.dll",
                                 "urlmon.dll"}, dlls)

    def test_one_row_per_inconsistency(self):
        def rename(path):
            os.rename(path, path + ".away")
            return lambda: os.rename(path + ".away", path)

        def read(path):
            if not os.path.exists(path):
                return b""
            with open(path, "rb") as f:
                return f.read()

        def replace(path, data):
            saved = open(path, "rb").read() if os.path.exists(path) else None

            def restore():
                if saved is None:
                    os.remove(path)
                else:
                    with open(path, "wb") as f:
                        f.write(saved)
            with open(path, "wb") as f:
                f.write(data)
            return restore

        def reg(*args):
            out = wine.run(["reg"] + list(args))
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

        def drop_state_key():
            reg("delete", STATE_KEY, "/f")
            return lambda: wine.run([UPDATE_COPY, "-install"], timeout=120)

        def frequency_nine():
            reg("add", STATE_KEY, "/v", "CheckFrequency", "/t", "REG_DWORD", "/d", "9", "/f")
            return lambda: reg("add", STATE_KEY, "/v", "CheckFrequency", "/t", "REG_DWORD",
                               "/d", "1", "/f")

        def disable_task():
            saved = job_bytes()
            data = job_bytes()
            flags = struct.unpack_from("<I", data, JOB_FLAGS)[0]
            struct.pack_into("<I", data, JOB_FLAGS, flags | TASK_FLAG_DISABLED)
            with open(JOB, "wb") as f:
                f.write(data)

            def restore():
                with open(JOB, "wb") as f:
                    f.write(saved)
            return restore

        def stale_port_file():
            os.makedirs(PLAYER_FOLDER, exist_ok=True)
            with open(PORT_FILE, "w") as f:
                f.write("FeedbackServicePort=50123")
            return lambda: os.remove(PORT_FILE)

        rows = [
            ("update program gone",
             lambda: rename(os.path.join(FOLDER, "BrivoPlayerUpdateService.exe")),
             "the hourly task runs " + UPDATE_COPY + ", which does not exist"),
            ("feedback program gone",
             lambda: rename(os.path.join(FOLDER, "BrivoPlayerFeedbackService.exe")),
             FEEDBACK + ": its program " + FEEDBACK_COPY + " does not exist"),
            ("task disabled", disable_task, "the hourly task is disabled"),
            ("task gone", lambda: rename(JOB),
             "the update service is installed but its hourly task is missing"),
            ("state key gone", drop_state_key,
             "the update service is installed but its state key is missing"),
            ("frequency out of range", frequency_nine, "CheckFrequency is 9"),
            ("settings in UTF-16",
             lambda: replace(CFG, "\ufeffAnalyticsUserChoice=1\r\n".encode("utf-16-le")),
             "tvs.cfg is UTF-16"),
            ("install log cut short",
             lambda: replace(LOG, read(LOG) + b"\x32\x00\x30"),
             "install log: "),
            ("port file of a service that did not stop", stale_port_file,
             "the port file is there but the feedback service is not running"),
        ]
        for what, make, reported in rows:
            with self.subTest(what):
                restore = make()
                try:
                    out = self.status()
                    self.assertEqual(out.returncode, 1, out.stdout + out.stderr)
                    self.assertIn("  ! " + reported, out.stdout)
                finally:
                    restore()
        out = self.status()
        self.assertEqual(out.returncode, 0, out.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

#!/usr/bin/env python3
"""The feedback service end to end under Wine's service control manager: installed, collecting
against the stand-in download server, storing a player's report, stopped, installed again over
a running service, uninstalled. Needs the HTTPS stand-in (scripts/standins.sh; skipped loudly
without it) and a throwaway prefix. Usage:
  service_e2e_wine_test.py SERVICE_EXE IDLE_EXE PLAYER_EXE"""
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
import wine_test_support as wine  # noqa: E402

SERVICE, IDLE, PLAYER = sys.argv[1:4]
NAME = "VelmontBrivoPlayerFeedbackSvc"
STATE = os.environ.get("BRIVO_STANDIN_STATE", "")
THRESHOLD = "pub/brivoplayer/bpfeedbackservicefiles/thresholdfile.txt"
CFG = wine.linux_path("C:\\windows\\syswow64\\Tessal\\Brivo\\tvs.cfg")
PLAYER_FOLDER = wine.linux_path("C:\\users\\root\\AppData\\Roaming\\Tessaline\\Brivo Player")
PORT_FILE = os.path.join(PLAYER_FOLDER, ".feedback.cfg")
DATA = os.path.join(PLAYER_FOLDER, "FeedbackData")
ITEMS = (".tlm.version int 3\n.analytics.useragent string e2e agent\n"
         ".analytics.player.version string 11.2.3.4\n.analytics.wmode string direct\n")


def settings():
    try:
        with open(CFG, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return {}
    pairs = (line.split("=", 1) for line in text.splitlines() if "=" in line)
    return {k.strip(): v.strip() for k, v in pairs}


def dumps():
    found = []
    for root, _, files in os.walk(os.path.join(DATA, "Intermediate")):
        found += [os.path.join(root, f) for f in files]
    return found


def threshold_requests():
    try:
        with open(os.path.join(STATE, "counts.txt")) as f:
            return sum(int(line.split()[0]) for line in f
                       if line.split()[1:] == ["GET", "/" + THRESHOLD])
    except (OSError, IndexError, ValueError):
        return 0


@unittest.skipUnless(STATE and os.path.exists(os.path.join(STATE, "ready")),
                     "*** SKIPPED *** no HTTPS stand-in running (scripts/standins.sh)")
class FeedbackServiceEndToEnd(unittest.TestCase):
    def setUp(self):
        os.makedirs(os.path.dirname(CFG), exist_ok=True)
        self.saved_cfg = None
        if os.path.exists(CFG):
            with open(CFG, "rb") as f:
                self.saved_cfg = f.read()
            os.remove(CFG)
        served = os.path.join(STATE, "files", THRESHOLD)
        os.makedirs(os.path.dirname(served), exist_ok=True)
        with open(served + ".tmp", "w") as f:
            f.write("ThresholdValue=10000")  # every throttle value takes part
        os.replace(served + ".tmp", served)
        shutil.rmtree(DATA, ignore_errors=True)
        # A port file left by another program of the prefix (the receiver tests) would look like
        # this service's before it has started.
        if os.path.exists(PORT_FILE):
            os.remove(PORT_FILE)
        self.items = os.path.join(STATE, "e2e-items.txt")
        with open(self.items, "w") as f:
            f.write(ITEMS)
        self.shell = wine.FakeShell(IDLE)

    def tearDown(self):
        wine.run([SERVICE, "-uninstall"], timeout=120)
        self.shell.end()
        if self.saved_cfg is not None:
            with open(CFG, "wb") as f:
                f.write(self.saved_cfg)
        elif os.path.exists(CFG):
            os.remove(CFG)

    def send_report(self):
        sent = os.path.join(STATE, "e2e-sent.bin")
        encoded = wine.run([PLAYER, "--items", "Z:" + self.items.replace("/", "\\"),
                            "--out", "Z:" + sent.replace("/", "\\")])
        self.assertEqual(encoded.returncode, 0, encoded.stdout + encoded.stderr)
        with open(sent, "rb") as f:
            expected = f.read()
        before = set(dumps())
        out = wine.run([PLAYER, "--items", "Z:" + self.items.replace("/", "\\")])
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

        def stored():
            new = [d for d in dumps() if d not in before]
            if len(new) != 1:
                return False
            with open(new[0], "rb") as f:
                return f.read() == expected
        self.assertTrue(wine.wait(stored, 30), dumps())

    def test_install_collect_stop_reinstall_uninstall(self):
        requests = threshold_requests()
        out = wine.run([SERVICE, "-install"], timeout=120)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        values = settings()
        self.assertEqual(values.get("AnalyticsUserChoice"), "1")
        self.assertTrue(1 <= int(values.get("AnalyticsThrottleValue", "0")) <= 10000, values)
        self.assertTrue(wine.wait(lambda: wine.service_state(NAME) == 4), "not running")
        # The threshold came from the stand-in; the folders and the port file appear.
        self.assertTrue(wine.wait(lambda: os.path.exists(PORT_FILE), 90), "no port file")
        self.assertGreater(threshold_requests(), requests)
        self.assertTrue(wine.wait(lambda: os.path.isdir(os.path.join(DATA, "Intermediate")), 30))
        self.send_report()

        # A stop control ends the service and removes the port file.
        self.assertTrue(wine.stop_service(NAME), "not stopped")
        self.assertTrue(wine.wait(lambda: not os.path.exists(PORT_FILE), 10))
        self.assertEqual(len(dumps()), 1)

        # Install over a running service: stopped, the user's data removed, started again.
        wine.run(["sc", "start", NAME])
        self.assertTrue(wine.wait(lambda: os.path.exists(PORT_FILE), 90),
                        "no port file after start")
        old = dumps()
        out = wine.run([SERVICE, "-install"], timeout=120)
        self.assertEqual(out.returncode, 0)
        self.assertTrue(wine.wait(lambda: wine.service_state(NAME) == 4))
        self.assertTrue(wine.wait(lambda: os.path.exists(PORT_FILE), 90))
        self.assertFalse(any(os.path.exists(d) for d in old), old)
        self.send_report()

        # Uninstall resets the three settings and removes the data.
        out = wine.run([SERVICE, "-uninstall"], timeout=120)
        self.assertEqual(out.returncode, 0)
        values = settings()
        self.assertEqual((values.get("AnalyticsUserChoice"), values.get("AnalyticsThrottleValue"),
                          values.get("DisableAnalytics")), ("0", "0", "0"))
        self.assertTrue(wine.wait(lambda: not os.path.exists(DATA), 10))
        self.assertFalse(os.path.exists(PORT_FILE))
        # A deleted service leaves the manager once its process has let go of its last handle.
        self.assertTrue(wine.wait(lambda: wine.service_state(NAME) == 0, 30), "still registered")


class FailedInstall(unittest.TestCase):
    """tvs.cfg cannot be written (its folder is missing): -install keeps its exit code, and says
    on standard error which settings could not be saved, where, and the system's reason. Needs
    no stand-in: the service is registered but never started."""

    def setUp(self):
        self.folder = os.path.dirname(CFG)
        self.aside = self.folder + ".e2e-aside"
        shutil.rmtree(self.aside, ignore_errors=True)
        if os.path.isdir(self.folder):
            os.rename(self.folder, self.aside)

    def tearDown(self):
        wine.run([SERVICE, "-uninstall"], timeout=120)
        shutil.rmtree(self.folder, ignore_errors=True)
        if os.path.isdir(self.aside):
            os.rename(self.aside, self.folder)

    def test_a_failed_install_says_what_failed_and_why(self):
        out = wine.run([SERVICE, "-install"], timeout=120)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        where = re.escape("C:\\windows\\syswow64\\Tessal\\Brivo\\tvs.cfg")
        for key in ("AnalyticsUserChoice", "AnalyticsThrottleValue"):
            self.assertRegex(out.stderr, "Feedback Service: -install failed: " + key +
                             " could not be saved in " + where + ": error [1-9][0-9]*: .+")
        self.assertNotEqual(wine.service_state(NAME), 4, "started although install failed")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

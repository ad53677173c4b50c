#!/usr/bin/env python3
"""The feedback service's sender end to end under Wine, against the HTTPS stand-in
(scripts/standins.sh; skipped loudly without it), in a throwaway prefix.

1. Reports of yesterday, made with the player tool, lie in yesterday's dated folder; the
   service is installed and started; its first cycle posts the series to the analytics
   stand-in, marks the aggregate file sent, deletes the dumps and the emptied dated folder.
   Checked: for every item, the sum of event1 over the requests listing it equals its count in
   the aggregate file, and every log message appears once, with its count.
2. The self-stop: a probe program runs two cycles with the service's real pieces (files as the
   user, poster, threshold fetch, tvs.cfg, stop control through the manager to a test service).
   Only its clock is faked: the service's second cycle comes two hours after the first.
   The threshold at the stand-in is lowered below the throttle before the second re-check:
   the data is removed and the test service stopped.
3. A hostile dump of yesterday (feedback_hostile_dump: one 1.2 MB user agent referenced by
   1,000 player versions, long messages across 200 agents), the shape that once ended the
   service's pass out of memory at every start: the installed service commits its first pass
   within the pass's caps, delivers, and keeps running; its peak memory is measured.
Usage: sender_e2e_wine_test.py SERVICE_EXE IDLE_EXE PLAYER_EXE PROBE_EXE TEST_SERVICE_EXE
                               HOSTILE_DUMP_EXE SERVICE_MEMORY_EXE"""
import datetime
import os
import re
import shutil
import sys
import time
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
import wine_test_support as wine  # noqa: E402

SERVICE, IDLE, PLAYER, PROBE, TEST_SERVICE, HOSTILE_DUMP, SERVICE_MEMORY = sys.argv[1:8]
NAME = "VelmontBrivoPlayerFeedbackSvc"
TEST_NAME = "BrivoHostTestSvc"
STATE = os.environ.get("BRIVO_STANDIN_STATE", "")
THRESHOLD = "pub/brivoplayer/bpfeedbackservicefiles/thresholdfile.txt"
CFG = wine.linux_path("C:\\windows\\syswow64\\Tessal\\Brivo\\tvs.cfg")
PLAYER_FOLDER = wine.linux_path("C:\\users\\root\\AppData\\Roaming\\Tessaline\\Brivo Player")
PORT_FILE = os.path.join(PLAYER_FOLDER, ".feedback.cfg")
DATA = os.path.join(PLAYER_FOLDER, "FeedbackData")
INTERMEDIATE = os.path.join(DATA, "Intermediate")

# Two reports of one machine and browser, with repeated items and messages whose characters
# need escaping in the aggregate file and in the request documents.
AGENT = "e2e agent & <friends>"
REPORTS = [
    (".tlm.version int 3\n"
     f".analytics.useragent string {AGENT}\n"
     ".analytics.player.version string 11.2.3.4\n"
     ".analytics.wmode string direct\n"
     ".analytics.mvx.version int 10\n"
     ".analytics.qs.version int 2\n"
     ".analytics.api string brivo.display::Bitmap\n"
     ".analytics.api string brivo.desktop::Clipboard\n"
     ".analytics.log string first message\n"
     ".analytics.log string a message, with a comma and 100% more\n"),
    (".tlm.version int 3\n"
     f".analytics.useragent string {AGENT}\n"
     ".analytics.player.version string 11.2.3.4\n"
     ".analytics.wmode string direct\n"
     ".analytics.mvx.version int 10\n"
     ".analytics.api string brivo.display::Bitmap\n"
     ".analytics.log string first message\n"
     ".analytics.log string only once\n"),
]


CORE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "core")


def core_constant(header, name):
    """An integer constant of the sender's core, read from its header (digits, ' and <<)."""
    with open(os.path.join(CORE, header)) as f:
        match = re.search(r"\b" + name + r"\s*=\s*([^;]+);", f.read())
    expression = re.sub(r"std::size_t\{(\d+)\}", r"\1", match.group(1)).replace("'", "")
    value = 0
    for i, part in enumerate(expression.split("<<")):
        value = int(part.strip()) if i == 0 else value << int(part.strip())
    return value


MAX_REQUESTS_PER_FILE = core_constant("report_request.h", "kMaxRequestsPerFile")
MAX_AGGREGATE_FILE_BYTES = core_constant("aggregate_file.h", "kMaxAggregateFileBytes")
MAX_PASS_ENTRIES = core_constant("aggregation_pass.h", "kMaxPassEntries")
MAX_KEY_FIELD_BYTES = core_constant("usage_aggregate.h", "kMaxKeyFieldBytes")
SENT = b"#status=true\r\n"


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def put_threshold(text):
    served = os.path.join(STATE, "files", THRESHOLD)
    os.makedirs(os.path.dirname(served), exist_ok=True)
    with open(served + ".tmp", "w") as f:
        f.write(text)
    os.replace(served + ".tmp", served)


def record_names():
    folder = os.path.join(STATE, "records")
    return set(os.listdir(folder)) if os.path.isdir(folder) else set()


def analytics_bodies(since):
    """Bodies of the analytics POSTs recorded after the names in `since`, in arrival order."""
    bodies = []
    folder = os.path.join(STATE, "records")
    for name in sorted(record_names() - since):
        with open(os.path.join(folder, name), "rb") as f:
            text = f.read().decode("utf-8")
        if not text.startswith("POST /b/ss//6"):
            continue
        match = re.search(r"\r?\n\r?\n", text)
        bodies.append(text[match.end():] if match else "")
    return bodies


def unescape_field(text):
    return (text.replace("%2C", ",").replace("%7C", "|").replace("%0D", "\r")
            .replace("%0A", "\n").replace("%25", "%"))


def parse_aggregate(text):
    """Item counts ("4", "QS2", "MVX10") and message counts of an aggregate file."""
    fields = {}
    for line in text.split("\r\n"):
        if "=" in line and not line.startswith("#"):
            name, value = line.split("=", 1)
            fields[name] = value
    items, logs = {}, {}
    for name in ("MVXVersions", "QSVersions", "APIList"):
        for pair in filter(None, fields.get(name, "").split(",")):
            item, count = pair.rsplit("|", 1)
            items[item] = int(count)
    for pair in filter(None, fields.get("Logs", "").split(",")):
        message, count = pair.rsplit("|", 1)
        logs[unescape_field(message)] = int(count)
    return fields, items, logs


def parse_request(body):
    root = ET.fromstring(body)
    context = {child.tag: child.text or "" for child in root.find("contextData")}
    events = dict(part.split("=") for part in root.find("events").text.split(","))
    return {
        "visitor": root.find("visitorID").text,
        "agent": root.find("userAgent").text or "",
        "version": context["brivoplayer.brivoVersion"],
        "mode": context["brivoplayer.renderMode"],
        "list": [i for i in context["brivoplayer.list"].split("|") if i],
        "logs": [m for m in context["brivoplayer.logs"].split("|") if m],
        "event1": int(events["event1"]),
        "event2": int(events["event2"]),
    }


LOADERS = ("wine", "wine64", "wine-preloader", "wine64-preloader")


def linux_process_of(exe_name):
    """The Linux PID of the Wine process running `exe_name`, or None: the first word of its
    command line after the emulator and the Wine loader (under qemu-user both come first) names
    the program; a test runner that passes the program's path as an argument does not match."""
    def base(word):
        return re.split(r"[\\/]", word)[-1].lower()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                words = f.read().decode("utf-8", "replace").split("\0")
        except OSError:
            continue
        while words and (base(words[0]).startswith("qemu-") or base(words[0]) in LOADERS):
            words.pop(0)
        if words and base(words[0]) == exe_name.lower():
            return int(pid)
    return None


def linux_memory(pid):
    """VmHWM and VmRSS (bytes) of a Linux process: under qemu-user they include the emulator."""
    figures = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                name, _, value = line.partition(":")
                if name in ("VmHWM", "VmRSS", "VmPeak"):
                    figures[name] = int(value.split()[0]) * 1024
    except OSError:
        pass
    return figures


def service_memory():
    """The service's process memory as Windows reports it to another process (bytes)."""
    out = wine.run([SERVICE_MEMORY, NAME])
    figures = {}
    for line in out.stdout.splitlines():
        name, _, value = line.partition(" ")
        if value.strip().isdigit():
            figures[name] = int(value)
    return figures, out


@unittest.skipUnless(STATE and os.path.exists(os.path.join(STATE, "ready")),
                     "*** SKIPPED *** no HTTPS stand-in running (scripts/standins.sh)")
class SenderEndToEnd(unittest.TestCase):
    def setUp(self):
        # No service of an earlier run: installing over one would remove the data first.
        wine.run([SERVICE, "-uninstall"], timeout=120)
        os.makedirs(os.path.dirname(CFG), exist_ok=True)
        self.saved_cfg = None
        if os.path.exists(CFG):
            with open(CFG, "rb") as f:
                self.saved_cfg = f.read()
            os.remove(CFG)
        put_threshold("ThresholdValue=10000")  # every throttle value takes part
        shutil.rmtree(DATA, ignore_errors=True)
        if os.path.exists(PORT_FILE):
            os.remove(PORT_FILE)
        self.shell = wine.FakeShell(IDLE, seconds=900)

    def tearDown(self):
        wine.run([SERVICE, "-uninstall"], timeout=120)
        wine.run([TEST_SERVICE, "-uninstall"], timeout=120)
        self.shell.end()
        put_threshold("ThresholdValue=10000")
        if self.saved_cfg is not None:
            with open(CFG, "wb") as f:
                f.write(self.saved_cfg)
        elif os.path.exists(CFG):
            os.remove(CFG)

    def make_yesterdays_dumps(self):
        """The reports as the receiver would have stored them yesterday; returns the folder."""
        yesterday = datetime.date.today() - datetime.timedelta(days=1)
        folder = os.path.join(INTERMEDIATE, yesterday.strftime("%d-%m-%Y"))
        os.makedirs(folder, exist_ok=True)
        for i, report in enumerate(REPORTS):
            items = os.path.join(STATE, f"sender-e2e-items-{i}.txt")
            with open(items, "w") as f:
                f.write(report)
            out = wine.run([PLAYER, "--items", windows_path(items),
                            "--out", windows_path(os.path.join(folder, f"dump-{i}"))])
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        return folder

    def aggregate_files(self):
        if not os.path.isdir(DATA):
            return []
        return sorted(n for n in os.listdir(DATA) if n.startswith("FeedbackData"))

    def check_series(self, aggregate_text, bodies):
        fields, items, logs = parse_aggregate(aggregate_text)
        self.assertEqual(unescape_field(fields["UserAgent"]), AGENT)
        self.assertTrue(items and logs, aggregate_text)
        requests = [parse_request(b) for b in bodies]
        self.assertTrue(requests)
        self.assertEqual(len({r["visitor"] for r in requests}), len(requests))  # fresh ids
        for r in requests:
            self.assertEqual(r["agent"], AGENT)  # escaped in the document, read back whole
        sums = {}
        for r in requests:
            for item in r["list"]:
                sums[item] = sums.get(item, 0) + r["event1"]
        self.assertEqual(sums, items)
        seen = {}
        for r in requests:
            for message in r["logs"]:
                self.assertNotIn(message, seen, "a message sent twice")
                seen[message] = r["event2"]
        self.assertEqual(seen, logs)
        return items, logs

    def test_first_cycle_posts_marks_and_cleans_up(self):
        folder = self.make_yesterdays_dumps()
        since = record_names()
        out = wine.run([SERVICE, "-install"], timeout=120)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertTrue(wine.wait(lambda: wine.service_state(NAME) == 4), "not running")

        def marked():
            names = self.aggregate_files()
            if len(names) != 1:
                return False
            with open(os.path.join(DATA, names[0]), "rb") as f:
                return f.read().startswith(b"#status=true\r\n")
        self.assertTrue(wine.wait(marked, 240), (self.aggregate_files(), os.listdir(DATA)
                                            if os.path.isdir(DATA) else None))
        self.assertTrue(wine.wait(lambda: not os.path.exists(folder), 30), "dated folder left")
        name = self.aggregate_files()[0]
        self.assertRegex(name, r"^FeedbackData\d{4}-\d{2}-\d{2}-\d+\.txt$")
        with open(os.path.join(DATA, name), "rb") as f:
            text = f.read().decode("utf-8")
        bodies = analytics_bodies(since)
        items, logs = self.check_series(text[len("#status=true\r\n"):], bodies)
        print(f"{len(bodies)} requests posted; items {items}; logs {logs}")
        # What the two reports hold, merged.
        self.assertEqual(items.get("MVX10"), 2)
        self.assertEqual(logs.get("first message"), 2)
        self.assertEqual(logs.get("a message, with a comma and 100% more"), 1)
        # Today's folder (the receiver's) stays; no marking temporary is left.
        self.assertEqual([n for n in os.listdir(DATA) if n.startswith("~")], [])

    def test_second_cycle_with_a_lowered_threshold_removes_the_data_and_stops(self):
        with open(CFG, "w") as f:
            f.write("AnalyticsUserChoice=1\nAnalyticsThrottleValue=5000\nDisableAnalytics=0\n")
        os.makedirs(PLAYER_FOLDER, exist_ok=True)
        with open(PORT_FILE, "w") as f:
            f.write("FeedbackServicePort=1")
        folder = self.make_yesterdays_dumps()
        since = record_names()
        out = wine.run([TEST_SERVICE, "-install"], timeout=120)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        wine.run(["sc", "start", TEST_NAME])
        self.assertTrue(wine.wait(lambda: wine.service_state(TEST_NAME) == 4),
                        "test service not running")

        probe = wine.run([PROBE, TEST_NAME, "4999"], timeout=300)
        self.assertEqual(probe.returncode, 0, probe.stdout + probe.stderr)
        lines = probe.stdout.splitlines()
        self.assertIn("cycle 1: stop=0", lines)
        self.assertIn("cycle 2: stop=1", lines)
        self.assertEqual([line for line in lines if line.startswith("threshold")],
                         ["threshold 10000", "threshold 4999"])
        # The first cycle delivered yesterday's reports before the second one ended collection.
        self.assertFalse(os.path.exists(folder))
        bodies = analytics_bodies(since)
        self.assertTrue(bodies)
        # The data went first, then the stop control reached the service.
        self.assertLess(lines.index("remove feedback data"), lines.index("stop control sent: 1"))
        self.assertFalse(os.path.exists(DATA))
        self.assertFalse(os.path.exists(PORT_FILE))
        self.assertTrue(wine.wait(lambda: wine.service_state(TEST_NAME) == 1, 60),
                        "test service running")

    def test_a_hostile_dump_is_committed_within_the_caps_and_the_service_keeps_running(self):
        yesterday = datetime.date.today() - datetime.timedelta(days=1)
        folder = os.path.join(INTERMEDIATE, yesterday.strftime("%d-%m-%Y"))
        os.makedirs(folder, exist_ok=True)
        dump = os.path.join(folder, "hostile")
        out = wine.run([HOSTILE_DUMP, windows_path(dump)], timeout=300)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertGreater(os.path.getsize(dump), 2_400_000)
        since = record_names()
        start = time.monotonic()
        out = wine.run([SERVICE, "-install"], timeout=120)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertTrue(wine.wait(lambda: wine.service_state(NAME) == 4), "not running")

        # The pass commits: the dump is gone and the aggregate files are in place, each within
        # the file cap (a file the service cannot read back would never be sent).
        wine.wait(lambda: not os.path.exists(dump) or wine.service_state(NAME) != 4, 900, step=2.0)
        self.assertEqual(wine.service_state(NAME), 4, "the service ended during its pass")
        self.assertFalse(os.path.exists(dump), "the dump is still there: the pass did not commit")
        committed = time.monotonic() - start
        names = self.aggregate_files()
        # 1,200 distinct keys were reported; the pass keeps as many entries as it may.
        self.assertEqual(len(names), MAX_PASS_ENTRIES)
        for name in names:
            size = os.path.getsize(os.path.join(DATA, name))
            self.assertLessEqual(size, MAX_AGGREGATE_FILE_BYTES + len(SENT), name)

        # The first cycle's delivery: every file marked sent, while the service runs on.
        def delivered():
            for name in self.aggregate_files():
                with open(os.path.join(DATA, name), "rb") as f:
                    if f.read(len(SENT)) != SENT:
                        return False
            return True
        # Within the stand-in shell's life (setUp).
        self.assertTrue(wine.wait(delivered, 780, step=2.0), "the first cycle did not deliver")
        cycle = time.monotonic() - start
        self.assertEqual(wine.service_state(NAME), 4, "the service stopped after its first cycle")
        memory, memory_out = service_memory()
        outside = linux_memory(linux_process_of(os.path.basename(SERVICE)) or 0)
        idle = linux_memory(linux_process_of("explorer.exe") or 0)

        self.assertEqual(self.aggregate_files(), names)
        self.assertEqual([n for n in os.listdir(DATA) if n.startswith("~")], [])
        for name in names:
            with open(os.path.join(DATA, name), "rb") as f:
                content = f.read()
            self.assertTrue(content.startswith(SENT), name)
            self.assertLessEqual(len(content) - len(SENT), MAX_AGGREGATE_FILE_BYTES, name)
            fields, _, _ = parse_aggregate(content[len(SENT):].decode("utf-8"))
            self.assertLessEqual(len(fields["UserAgent"]), 3 * MAX_KEY_FIELD_BYTES, name)

        # Each file's series went to the stand-in, and no file's series was longer than a file
        # may be sent as.
        per_file = {}
        for body in analytics_bodies(since):
            r = parse_request(body)
            key = (r["agent"], r["version"], r["mode"])
            per_file[key] = per_file.get(key, 0) + 1
        self.assertEqual(len(per_file), len(names))
        self.assertLessEqual(max(per_file.values()), MAX_REQUESTS_PER_FILE)

        print(f"pass committed after {committed:.0f} s, first cycle delivered after {cycle:.0f} s: "
              f"{len(names)} aggregate files, {sum(per_file.values())} requests "
              f"(at most {max(per_file.values())} a file)")
        print(f"service memory as Windows reports it: {memory or memory_out.stdout + memory_out.stderr}")
        print(f"service process from outside (qemu included): {outside}; "
              f"an idle program under the same loader: {idle}")
        # The 32-bit service has 2 GiB of address space; the pass's budgets keep it far below.
        # Under Wine the peak working set is the Linux process's high-water mark, the emulator's
        # memory included where qemu-user runs it (PeakPagefileUsage is only the current figure).
        self.assertIn("PeakWorkingSetSize", memory, memory_out.stdout + memory_out.stderr)
        self.assertLess(memory["PeakWorkingSetSize"], 256 << 20)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

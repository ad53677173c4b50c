#!/usr/bin/env python3
"""Receiver ingest benchmark: N players each sending M MiB at once over loopback, into
 (a) the feedback service's receiver under Wine (feedback_receiver_runner.exe), and
 (b) a plain native loopback receiver writing files (ingest_sink),
both fed by the native brivo_player. Prints MB/s of each and their ratio. See README.md."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "feedback", "testing"))
import wine_test_support as wine  # noqa: E402


def play(player, port, clients, size):
    return subprocess.run([player, "--port", str(port), "--random", str(size), "--connections",
                           str(clients), "--chunk", "65536"], capture_output=True, text=True,
                          timeout=600)


def bench_wine(args, size):
    shell = wine.FakeShell(args.idle)
    runner = None
    try:
        launched = time.time()
        runner = wine.Process([args.runner, "--create-folders", "--max-seconds", "600"])
        if not runner.wait_for(lambda: any(l.startswith("profile: C") for l in runner.lines)):
            raise RuntimeError("no profile: %r" % runner.lines)
        profile = next(l for l in runner.lines if l.startswith("profile: "))[9:]
        port_file = os.path.join(wine.linux_path(profile), "AppData", "Roaming", "Tessaline",
                                 "Brivo Player", ".feedback.cfg")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            # Only the file this run wrote: an earlier run's may still lie there.
            if os.path.exists(port_file) and os.path.getmtime(port_file) >= launched:
                text = open(port_file).read()
                if re.fullmatch(r"FeedbackServicePort=\d+", text):
                    break
            time.sleep(0.1)
        port = int(text.split("=")[1])
        results = []
        for _ in range(args.rounds):
            start_line = len(runner.lines)
            t0 = time.monotonic()
            out = play(args.player, port, args.clients, size)
            if out.returncode != 0:
                raise RuntimeError(out.stderr)
            done = runner.wait_for(lambda: sum(1 for l in runner.lines[start_line:]
                                               if l.startswith("Closing ")) >= args.clients, 600)
            elapsed = time.monotonic() - t0
            if not done:
                raise RuntimeError("receiver did not close every connection")
            # Check the stored bytes and clean up so the rounds do not fill the disk.
            paths = [wine.linux_path(l.split(" in ", 1)[1]) for l in runner.lines[start_line:]
                     if l.startswith("Successfully connected to a socket: ")]
            sizes = [os.path.getsize(p) for p in paths]
            if sizes != [size] * args.clients:
                raise RuntimeError("stored sizes %r" % sizes)
            for p in paths:
                os.remove(p)
            results.append(elapsed)
        return results
    finally:
        if runner:
            runner.end()
        shell.end()


def bench_native(args, size):
    results = []
    for _ in range(args.rounds):
        out_dir = tempfile.mkdtemp(prefix="ingest-native-")
        sink = subprocess.Popen([args.sink, "--dir", out_dir, "--count", str(args.clients),
                                 "--max-seconds", "600"], stdout=subprocess.PIPE, text=True)
        try:
            port = int(sink.stdout.readline().split()[1])
            t0 = time.monotonic()
            out = play(args.player, port, args.clients, size)
            if out.returncode != 0:
                raise RuntimeError(out.stderr)
            sink.wait(timeout=600)
            elapsed = time.monotonic() - t0
            sizes = [os.path.getsize(os.path.join(out_dir, n)) for n in os.listdir(out_dir)]
            if sorted(sizes) != [size] * args.clients:
                raise RuntimeError("stored sizes %r" % sizes)
            results.append(elapsed)
        finally:
            if sink.poll() is None:
                sink.kill()
                sink.wait()
            shutil.rmtree(out_dir, ignore_errors=True)
    return results


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--runner", required=True, help="feedback_receiver_runner.exe (win64 build)")
    p.add_argument("--idle", required=True, help="feedback_idle_process.exe (win64 build)")
    p.add_argument("--player", required=True, help="native brivo_player")
    p.add_argument("--sink", required=True, help="native ingest_sink")
    p.add_argument("--clients", type=int, default=8)
    p.add_argument("--mib", type=int, default=5)
    p.add_argument("--rounds", type=int, default=3)
    args = p.parse_args()
    if not wine.PREFIX:
        sys.exit("WINEPREFIX is not set (see README.md)")
    size = args.mib * 1024 * 1024
    total_mb = args.clients * size / 1e6
    w = bench_wine(args, size)
    n = bench_native(args, size)
    best_w, best_n = min(w), min(n)
    print("clients=%d size=%d MiB each, total %.1f MB, best of %d rounds" %
          (args.clients, args.mib, total_mb, args.rounds))
    print("receiver under Wine : %7.1f MB/s  (%s s)" % (total_mb / best_w,
                                                       ", ".join("%.2f" % x for x in w)))
    print("native loopback copy: %7.1f MB/s  (%s s)" % (total_mb / best_n,
                                                       ", ".join("%.2f" % x for x in n)))
    print("ratio Wine/native   : %7.2f" % (best_n / best_w))


if __name__ == "__main__":
    main()

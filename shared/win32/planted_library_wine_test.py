#!/usr/bin/env python3
"""Programs run from a folder where a local user planted libraries named like system libraries
that are not always taken from the system folder (winhttp.dll, bcrypt.dll, ...). Wine prefers its
own builtin copies and so hides the fault; the test asks it for the planted ("native") copies
first, as Windows' search order would find them in the program's folder. Each program is copied
into a fresh folder beside the planted libraries and must run exactly as it does from its own
folder, without the planted library ever being loaded. Usage:
  planted_library_wine_test.py PLANTED_DLL [--plant=NAME,...] PROGRAM ARGS... [-- ...]...
--plant narrows a run to the libraries named (a test program, which does not restrict the search
as the services do first thing, is run with only the library its adapter loads planted)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "feedback", "testing"))
import wine_test_support as wine  # noqa: E402

PLANTED = sys.argv[1]
RUNS = [run.split("\0") for run in "\0".join(sys.argv[2:]).split("\0--\0") if run]
# System libraries that are not KnownDLLs and that the programs load, or their system libraries
# load once the program runs. (version.dll is left out: Wine's own libraries load it while the
# process starts, before any code of the program runs.)
NAMES = ["winhttp", "bcrypt", "crypt32", "wtsapi32", "userenv", "secur32", "iphlpapi", "dnsapi",
         "netapi32", "cryptbase", "profapi", "mswsock"]


def run(args, overrides):
    env = wine.wine_env()
    env["WINEDLLOVERRIDES"] = overrides
    return subprocess.run(wine.command(args), capture_output=True, text=True, timeout=120,
                          env=env)


class PlantedLibraries(unittest.TestCase):
    def test_every_program_ignores_libraries_planted_beside_it(self):
        for run_args in RUNS:
            names = NAMES
            if run_args[0].startswith("--plant="):
                names = run_args[0][len("--plant="):].split(",")
                run_args = run_args[1:]
            program, *args = run_args
            with self.subTest(program=os.path.basename(program), args=args):
                expected = run([program] + args, "")
                folder = tempfile.mkdtemp(prefix="planted-", dir=os.path.dirname(PLANTED))
                try:
                    copy = os.path.join(folder, os.path.basename(program))
                    shutil.copy(program, copy)
                    for name in names:
                        shutil.copy(PLANTED, os.path.join(folder, name + ".dll"))
                    got = run([copy] + args, ";".join(name + "=n,b" for name in names))
                    loaded = os.path.exists(os.path.join(folder, "planted-library-loaded"))
                    self.assertFalse(loaded, got.stdout + got.stderr)
                    self.assertNotIn("PLANTED LIBRARY LOADED", got.stderr)
                    self.assertEqual(got.returncode, expected.returncode,
                                     got.stdout + got.stderr)
                finally:
                    shutil.rmtree(folder, ignore_errors=True)

    def test_the_planted_library_fails_loudly_when_loaded(self):
        # The fixture itself: a program that does load it by name from its folder is caught.
        folder = tempfile.mkdtemp(prefix="planted-", dir=os.path.dirname(PLANTED))
        try:
            planted = os.path.join(folder, "winhttp.dll")
            shutil.copy(PLANTED, planted)
            # A 32-bit library needs the 32-bit rundll32, which the 32-bit loader runs.
            rundll32 = "rundll32"
            if wine.pe_machine(PLANTED) == wine.IMAGE_FILE_MACHINE_I386:
                rundll32 = "C:\\windows\\syswow64\\rundll32.exe"
            run([rundll32, "Z:" + planted.replace("/", "\\") + ",Anything"], "winhttp=n,b")
            self.assertTrue(os.path.exists(os.path.join(folder, "planted-library-loaded")))
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

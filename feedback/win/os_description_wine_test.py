#!/usr/bin/env python3
"""The OS names as a program sees them under each Windows version Wine can report. The version
is set for the probe program alone (AppDefaults), so other programs of the prefix are not
affected. The second probe carries the shipped programs' manifest resource: a manifest that
declared supported systems would make Windows 8.1 and later report their real version.
Usage: os_description_wine_test.py OS_PROBE_EXE MANIFESTED_OS_PROBE_EXE"""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
import wine_test_support as wine  # noqa: E402

PROBES = sys.argv[1:3]


def app_key(probe):
    return "HKCU\\Software\\Wine\\AppDefaults\\" + os.path.basename(probe)


def view(probe):
    """The registry view the probe reads: the 32-bit one for an i686 (WOW64) probe."""
    return ["/reg:32"] if wine.loader_for(probe) == wine.WINE32 else ["/reg:64"]


# Wine version setting -> (version name, Windows XP test). The prefix is 64-bit Windows, and both
# builds name its processor: the i686 probe, a WOW64 process, asks GetNativeSystemInfo too.
CASES = [
    ("winxp64", "Windows XP", "xp"),        # 5.2 workstation on AMD64
    ("win2003", None, "not xp"),            # 5.2 server: 2003 or 2003r2 by SM_SERVERR2
    ("vista", "Windows Vista", "not xp"),
    (None, "Windows 7", "not xp"),          # the prefix's default; Wine 8's "win7" setting
                                            # reports a server product type
    ("win8", "Windows 8", "not xp"),
    ("win81", "Windows 8", "not xp"),       # unmanifested programs are told 6.2
    ("win10", "Windows 8", "not xp"),
]


class OsDescriptionTest(unittest.TestCase):
    def tearDown(self):
        for probe in PROBES:
            wine.run(["reg", "delete", app_key(probe), "/f"] + view(probe))

    def test_both_probes_given(self):
        self.assertEqual(len(PROBES), 2, "usage: OS_PROBE_EXE MANIFESTED_OS_PROBE_EXE")

    def test_names_per_reported_version(self):
        for (setting, name, xp), probe in [(c, p) for p in PROBES for c in CASES]:
            key = app_key(probe)
            with self.subTest(probe=os.path.basename(probe), setting=setting):
                if setting is None:
                    wine.run(["reg", "delete", key, "/f"] + view(probe))
                else:
                    added = wine.run(["reg", "add", key, "/v", "Version", "/d", setting, "/f"]
                                     + view(probe))
                    self.assertEqual(added.returncode, 0, added.stderr)
                out = wine.run([probe])
                self.assertEqual(out.returncode, 0)
                lines = out.stdout.splitlines()
                self.assertEqual(len(lines), 3, out.stdout)
                if name is None:
                    self.assertIn(lines[0], ("Windows Server 2003", "Windows Server 2003r2"))
                else:
                    self.assertEqual(lines[0], name)
                self.assertEqual(lines[1], "x86_64")
                self.assertEqual(lines[2], xp)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

#!/usr/bin/env python3
"""The OS names as a program sees them under each Windows version Wine can report. The version
is set for the probe program alone (AppDefaults), so other programs of the prefix are not
affected. Usage: os_description_wine_test.py OS_PROBE_EXE"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_test_support as wine  # noqa: E402

PROBE = sys.argv[1]
KEY = "HKCU\\Software\\Wine\\AppDefaults\\" + os.path.basename(PROBE)
# The setting in the registry view the probe reads: the 32-bit one for the i686 (WOW64) probe.
VIEW = ["/reg:32"] if wine.loader_for(PROBE) == wine.WINE32 else ["/reg:64"]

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
        wine.run(["reg", "delete", KEY, "/f"] + VIEW)

    def test_names_per_reported_version(self):
        for setting, name, xp in CASES:
            with self.subTest(setting=setting):
                if setting is None:
                    wine.run(["reg", "delete", KEY, "/f"] + VIEW)
                else:
                    added = wine.run(["reg", "add", KEY, "/v", "Version", "/d", setting, "/f"]
                                     + VIEW)
                    self.assertEqual(added.returncode, 0, added.stderr)
                out = wine.run([PROBE])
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

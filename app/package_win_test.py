"""The Windows package as a user gets it: one zip holding a folder with tabvert.exe,
tabvert-convert.exe and README.txt, where each program is a single file that loads only DLLs
Windows itself ships (none of the toolchain's runtime DLLs, none of ours).

Usage: python3 package_win_test.py PACKAGE.zip OBJDUMP
"""

import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

PACKAGE = OBJDUMP = None
# DLLs of Windows itself that the programs may load.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "dbghelp.dll", "gdi32.dll",
    "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleacc.dll", "oleaut32.dll", "shell32.dll",
    "shlwapi.dll", "user32.dll", "uxtheme.dll", "version.dll", "winspool.drv",
}


class Package(unittest.TestCase):
    def test_holds_the_two_programs_and_the_readme(self):
        with zipfile.ZipFile(PACKAGE) as z:
            names = sorted(n for n in z.namelist() if not n.endswith("/"))
            folder = os.path.splitext(os.path.basename(PACKAGE))[0]
            self.assertEqual(names, [folder + "/README.txt", folder + "/tabvert-convert.exe",
                                     folder + "/tabvert.exe"])
            with tempfile.TemporaryDirectory() as tmp:
                z.extractall(tmp)
                for name, subsystem in (("tabvert.exe", "Windows GUI"),
                                        ("tabvert-convert.exe", "Windows CUI")):
                    with self.subTest(name):
                        headers = subprocess.run(
                            [OBJDUMP, "-p", os.path.join(tmp, folder, name)],
                            capture_output=True, text=True, check=True).stdout
                        dlls = {line.split(":", 1)[1].strip().lower()
                                for line in headers.splitlines() if "DLL Name:" in line}
                        self.assertIn("kernel32.dll", dlls)
                        self.assertLessEqual(dlls, SYSTEM_DLLS)
                        self.assertIn("(%s)" % subsystem, headers)


if __name__ == "__main__":
    PACKAGE, OBJDUMP = sys.argv[1:3]
    del sys.argv[1:3]
    unittest.main()

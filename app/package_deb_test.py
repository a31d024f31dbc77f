"""The Debian package as a user gets it: made by cpack from the build, it holds the two programs
(stripped, and working), their manual pages, the desktop entry, the AppStream description and the
icons under /usr, the copyright and the changelog where Debian keeps them, and control fields whose
dependencies were read off the programs. apt can install it, and lintian finds in it no error and
no warning.

Usage: python3 package_deb_test.py CPACK CPackConfig.cmake VERSION
"""

import glob
import gzip
import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

CPACK = CONFIG = VERSION = None
APP_ID = "org.example.tabvert"
ICON_SIZES = (16, 32, 48, 64, 128)
# Libraries the programs link, each from its own Debian package.
SOME_DEPENDENCIES = {"libc6", "libstdc++6", "libwxgtk3.2-1"}


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        made = run(CPACK, "-G", "DEB", "--config", CONFIG, "-B", cls.tmp.name)
        if made.returncode != 0:
            raise AssertionError("cpack failed:\n" + made.stdout + made.stderr)
        (cls.deb,) = glob.glob(os.path.join(cls.tmp.name, "tabvert_*.deb"))
        cls.root = os.path.join(cls.tmp.name, "root")
        run("dpkg-deb", "-x", cls.deb, cls.root, check=True)
        # "-rwxr-xr-x root/root 12345 2026-12-18 09:00 ./usr/bin/tabvert" per entry.
        cls.entries = {}
        for line in run("dpkg-deb", "-c", cls.deb, check=True).stdout.splitlines():
            mode, owner, _, _, _, path = line.split(None, 5)
            cls.entries[path[1:]] = (mode, owner)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name, check=True).stdout.strip()

    def unpacked(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def test_is_named_after_its_version_and_architecture(self):
        architecture = run("dpkg", "--print-architecture", check=True).stdout.strip()
        self.assertEqual(os.path.basename(self.deb), f"tabvert_{VERSION}_{architecture}.deb")
        self.assertEqual((self.field("Package"), self.field("Version"),
                          self.field("Architecture")), ("tabvert", VERSION, architecture))

    def test_holds_the_programs_and_their_desktop_files_under_usr(self):
        files = {path: mode for path, (mode, _) in self.entries.items() if not path.endswith("/")}
        icons = {f"/usr/share/icons/hicolor/{size}x{size}/apps/tabvert.png": "-rw-r--r--"
                 for size in ICON_SIZES}
        self.assertEqual(files, {
            "/usr/bin/tabvert": "-rwxr-xr-x",
            "/usr/bin/tabvert-convert": "-rwxr-xr-x",
            f"/usr/share/applications/{APP_ID}.desktop": "-rw-r--r--",
            f"/usr/share/metainfo/{APP_ID}.metainfo.xml": "-rw-r--r--",
            "/usr/share/icons/hicolor/scalable/apps/tabvert.svg": "-rw-r--r--",
            "/usr/share/doc/tabvert/copyright": "-rw-r--r--",
            "/usr/share/doc/tabvert/changelog.gz": "-rw-r--r--",
            "/usr/share/man/man1/tabvert.1.gz": "-rw-r--r--",
            "/usr/share/man/man1/tabvert-convert.1.gz": "-rw-r--r--",
            **icons,
        })
        for path, (mode, owner) in self.entries.items():
            with self.subTest(path):
                self.assertEqual(owner, "root/root")
                if path.endswith("/"):
                    self.assertEqual(mode, "drwxr-xr-x")

    def test_control_fields(self):
        self.assertEqual(self.field("Maintainer"), "Tabvert developers <tabvert@example.org>")
        self.assertEqual(self.field("Section"), "utils")
        self.assertEqual(self.field("Priority"), "optional")
        self.assertEqual(self.field("Recommends"), "xdg-utils")
        description = self.field("Description").splitlines()
        self.assertEqual(description[0], "convert CSV files into Excel 2.1 worksheets")
        self.assertGreater(len(description), 3)
        # Found by dpkg-shlibdeps in the programs, with the versions their symbols need.
        depends = {re.sub(r"\s*\(.*\)", "", d).strip() for d in self.field("Depends").split(",")}
        self.assertLessEqual(SOME_DEPENDENCIES, depends)
        self.assertRegex(self.field("Depends"), r"libc6 \(>= [0-9.]+\)")

    def test_programs_are_stripped_and_run(self):
        for name in ("tabvert", "tabvert-convert"):
            with self.subTest(name):
                sections = run("readelf", "-S", "-W", self.unpacked("/usr/bin/" + name),
                               check=True).stdout
                self.assertNotIn(".symtab", sections)
                self.assertNotRegex(sections, r"\.(z?)debug_")
        work = os.path.join(self.tmp.name, "work")
        os.mkdir(work)
        with open(os.path.join(work, "a.csv"), "w") as f:
            f.write("x,y\n1,2\n")
        converted = run(self.unpacked("/usr/bin/tabvert-convert"), "a.csv", cwd=work)
        self.assertEqual((converted.returncode, converted.stdout.strip(), converted.stderr),
                         (0, "a.xls", ""))
        with open(os.path.join(work, "a.xls"), "rb") as f:
            self.assertEqual(f.read(2), b"\x09\x00")  # a BIFF2 BOF record

    def test_desktop_entry_and_metainfo_agree(self):
        metainfo = self.unpacked(f"/usr/share/metainfo/{APP_ID}.metainfo.xml")
        root = ElementTree.parse(metainfo).getroot()
        self.assertEqual(root.findtext("id"), APP_ID)
        self.assertEqual(root.findtext("launchable[@type='desktop-id']"), APP_ID + ".desktop")
        self.assertEqual(root.find("releases/release").get("version"), VERSION)
        self.assertEqual({b.text for b in root.iterfind("provides/binary")},
                         {"tabvert", "tabvert-convert"})
        validated = run("appstreamcli", "validate", "--no-net", "--pedantic", metainfo)
        self.assertEqual(validated.returncode, 0, validated.stdout + validated.stderr)
        with open(self.unpacked(f"/usr/share/applications/{APP_ID}.desktop")) as f:
            entry = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.assertEqual((entry["Exec"], entry["Icon"]), ("tabvert", "tabvert"))

    def test_manual_page_names_every_option_of_the_help(self):
        shown = run(self.unpacked("/usr/bin/tabvert-convert"), "--help", check=True).stdout
        options = set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", shown))
        self.assertIn("--raw", options)
        with gzip.open(self.unpacked("/usr/share/man/man1/tabvert-convert.1.gz"), "rt") as f:
            page = f.read().replace("\\-", "-")
        for option in sorted(options):
            with self.subTest(option):
                # An option's entry: ".B --raw", or ".BI --separator= WHICH" for one with a value.
                self.assertRegex(page, rf"\.BI? {option}(=|\n)")

    def test_changelog_is_debians_of_this_version(self):
        path = self.unpacked("/usr/share/doc/tabvert/changelog.gz")
        with open(path, "rb") as f:
            header = f.read(10)
        # gzip -9n: no time stamp, no file name, the best compression.
        self.assertEqual((header[3], header[4:8], header[8]), (0, b"\0\0\0\0", 2))
        with gzip.open(path, "rt") as f:
            first = f.readline()
        self.assertEqual(first, f"tabvert ({VERSION}) unstable; urgency=medium\n")
        with open(self.unpacked("/usr/share/doc/tabvert/copyright")) as f:
            self.assertEqual(f.readline(), "Format: "
                             "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")

    def test_apt_can_install_it(self):
        # Needs no root: apt only works out what it would do.
        simulated = run("apt-get", "install", "--simulate", self.deb)
        self.assertEqual(simulated.returncode, 0, simulated.stdout + simulated.stderr)
        self.assertRegex(simulated.stdout,
                         rf"Inst tabvert .*\({VERSION} |tabvert is already the newest version")

    def test_lintian_finds_no_error_nor_warning(self):
        # Its notes (I:) and pedantic remarks (P:) are shown in the test's output, not failed.
        linted = run("lintian", "--display-info", "--pedantic", self.deb)
        report = linted.stdout + linted.stderr
        print("\nlintian:\n" + report, file=sys.stderr)
        self.assertEqual([line for line in report.splitlines() if line[:2] in ("E:", "W:")], [])
        self.assertEqual(linted.returncode, 0, report)


if __name__ == "__main__":
    CPACK, CONFIG, VERSION = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()

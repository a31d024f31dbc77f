"""The Windows package as a user gets it: one zip holding a folder with tabvert.exe,
tabvert-convert.exe and README.txt, where each program is a single file that loads only DLLs
Windows itself ships (none of the toolchain's runtime DLLs, none of ours), and carries the
resources the shell and installers read: its icon, its manifest and its version information.

Usage: python3 package_win_test.py PACKAGE.zip OBJDUMP VERSION
"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

import pefile

PACKAGE = OBJDUMP = VERSION = None
# DLLs of Windows itself that the programs may load.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "dbghelp.dll", "gdi32.dll",
    "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleacc.dll", "oleaut32.dll", "shell32.dll",
    "shlwapi.dll", "user32.dll", "uxtheme.dll", "version.dll", "winspool.drv",
}
# What users download stays small: the programs keep only the debug information crash reports
# read.
MOST_PACKAGE_BYTES = 8_000_000

RT_ICON = pefile.RESOURCE_TYPE["RT_ICON"]
RT_GROUP_ICON = pefile.RESOURCE_TYPE["RT_GROUP_ICON"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
COMMON_CONTROLS_6 = {
    "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
    "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*",
}

# name: (subsystem, file description, the manifest's entries beyond long paths and supported OS)
PROGRAMS = {
    "tabvert.exe": ("Windows GUI", "Tabvert: CSV to Excel 2.1 converter",
                    {"common controls": [COMMON_CONTROLS_6], "dpiAware": "true",
                     "dpiAwareness": "PerMonitorV2, System"}),
    "tabvert-convert.exe": ("Windows CUI", "Tabvert command-line converter",
                            {"common controls": [], "dpiAware": None, "dpiAwareness": None}),
}


def resources(pe, kind):
    """{id or name: [data of each language]} of one resource type."""
    found = {}
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for type_entry in directory.entries if directory else []:
        if type_entry.id != kind:
            continue
        for entry in type_entry.directory.entries:
            key = entry.id if entry.name is None else str(entry.name)
            found[key] = [pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
                          for language in entry.directory.entries]
    return found


def manifest_entries(xml):
    """What a manifest asks of Windows, as the entries the tests look at."""
    root = ElementTree.fromstring(xml)
    settings = root.find(f"{ASM_V3}application/{ASM_V3}windowsSettings")

    def setting(tag):
        element = settings.find(tag) if settings is not None else None
        return None if element is None else element.text.strip()

    return {
        "common controls": [
            identity.attrib for identity in root.iterfind(
                f"{ASM_V1}dependency/{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity")
            if identity.get("name") == "Microsoft.Windows.Common-Controls"],
        "supportedOS": [os_entry.get("Id") for os_entry in root.iterfind(
            f"{COMPATIBILITY}compatibility/{COMPATIBILITY}application/{COMPATIBILITY}supportedOS")],
        "dpiAware": setting(f"{SETTINGS_2005}dpiAware"),
        "dpiAwareness": setting(f"{SETTINGS_2016}dpiAwareness"),
        "longPathAware": setting(f"{SETTINGS_2016}longPathAware"),
    }


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.folder = os.path.splitext(os.path.basename(PACKAGE))[0]
        with zipfile.ZipFile(PACKAGE) as z:
            cls.names = sorted(n for n in z.namelist() if not n.endswith("/"))
            z.extractall(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def unpacked(self, name):
        return os.path.join(self.tmp.name, self.folder, name)

    def test_holds_the_two_programs_and_the_readme(self):
        self.assertEqual(self.names, [self.folder + "/README.txt",
                                      self.folder + "/tabvert-convert.exe",
                                      self.folder + "/tabvert.exe"])
        for name, (subsystem, _, _) in PROGRAMS.items():
            with self.subTest(name):
                headers = subprocess.run([OBJDUMP, "-p", self.unpacked(name)],
                                         capture_output=True, text=True, check=True).stdout
                dlls = {line.split(":", 1)[1].strip().lower()
                        for line in headers.splitlines() if "DLL Name:" in line}
                self.assertIn("kernel32.dll", dlls)
                self.assertLessEqual(dlls, SYSTEM_DLLS)
                self.assertIn("(%s)" % subsystem, headers)

    def test_is_small(self):
        self.assertLessEqual(os.path.getsize(PACKAGE), MOST_PACKAGE_BYTES)

    def test_readme_has_windows_line_ends(self):
        with open(self.unpacked("README.txt"), "rb") as f:
            text = f.read()
        self.assertTrue(text.endswith(b"\r\n"))
        self.assertGreater(text.count(b"\r\n"), 10)
        self.assertNotIn(b"\r", text.replace(b"\r\n", b""))
        self.assertNotIn(b"\n", text.replace(b"\r\n", b""))
        self.assertTrue(text.startswith(b"Tabvert %s for Windows\r\n" % VERSION.encode()))

    def test_each_program_carries_one_icon_of_five_sizes(self):
        for name in PROGRAMS:
            with self.subTest(name):
                pe = pefile.PE(self.unpacked(name))
                groups = resources(pe, RT_GROUP_ICON)
                # The shell shows a program's first icon group: this must be the only one.
                self.assertEqual(list(groups), [216])
                self.assertEqual(len(groups[216]), 1)
                group = groups[216][0]
                reserved, kind, count = struct.unpack_from("<HHH", group)
                self.assertEqual((reserved, kind, count), (0, 1, 5))
                images = resources(pe, RT_ICON)
                sizes = []
                for n in range(count):
                    width, height, _, _, planes, bits, size, image_id = struct.unpack_from(
                        "<BBBBHHIH", group, 6 + 14 * n)
                    self.assertEqual((width, planes, bits), (height, 1, 32))
                    image = images[image_id][0]
                    self.assertEqual(len(image), size)
                    # A bitmap of the same size and depth (its height counts the mask too).
                    header = struct.unpack_from("<IiiHH", image)
                    self.assertEqual(header, (40, width, 2 * width, 1, 32))
                    sizes.append(width)
                self.assertEqual(sorted(sizes), [16, 32, 48, 64, 128])

    def test_each_program_carries_its_manifest(self):
        for name, (_, _, entries) in PROGRAMS.items():
            with self.subTest(name):
                manifests = resources(pefile.PE(self.unpacked(name)), RT_MANIFEST)
                # Windows reads the manifest of id 1 when it starts the program; no other.
                self.assertEqual(list(manifests), [1])
                self.assertEqual(len(manifests[1]), 1)
                expected = dict(entries, supportedOS=[WINDOWS_10_AND_11], longPathAware="true")
                self.assertEqual(manifest_entries(manifests[1][0]), expected)

    def test_each_program_carries_its_version(self):
        numbers = [int(part) for part in VERSION.split(".")]
        numbers += [0] * (4 - len(numbers))
        for name, (_, description, _) in PROGRAMS.items():
            with self.subTest(name):
                pe = pefile.PE(self.unpacked(name))
                self.assertTrue(hasattr(pe, "VS_FIXEDFILEINFO"), "no version information")
                fixed = pe.VS_FIXEDFILEINFO[0]
                for most, least in ((fixed.FileVersionMS, fixed.FileVersionLS),
                                    (fixed.ProductVersionMS, fixed.ProductVersionLS)):
                    self.assertEqual([most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF],
                                     numbers)
                strings = {}
                for info in pe.FileInfo[0]:
                    for table in getattr(info, "StringTable", []):
                        strings.update({key.decode(): value.decode()
                                        for key, value in table.entries.items()})
                self.assertEqual(strings, {
                    "ProductName": "Tabvert", "ProductVersion": VERSION,
                    "FileDescription": description, "FileVersion": VERSION,
                    "InternalName": name[:-len(".exe")], "OriginalFilename": name,
                })


if __name__ == "__main__":
    PACKAGE, OBJDUMP, VERSION = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()

"""Tests of tabvert-convert as scripts and people use it: arguments, exit status, what it prints,
what it opens, and files that real spreadsheet readers (xlrd, Gnumeric's ssconvert, LibreOffice)
read back cell for cell.

Usage: convert_cli_test.py [--emulator=PROGRAM ...] [--opener=RECORDER.exe]
                           PATH-TO-tabvert-convert [unittest options]

A converter built for Windows (a .exe) runs through the emulator's programs given in order (for
this build Wine, in the Wine prefix that WINEPREFIX names); what it prints is then a Windows
program's: its lines end in CR LF, it names files by Windows paths (Wine shows the root folder as
drive Z:) and gives Windows error numbers and texts. Tests of what only POSIX systems have are
skipped there, and tests of Windows' own habits elsewhere. The Windows converter opens its
results through a file type registered in the prefix for the test, whose program is the recorder
RECORDER.exe (ruvo_port_opener_stub).
"""

import csv
import ctypes
import fcntl
import io
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unicodedata
import unittest

import xlrd

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "testing"))
from stub_opener import RegisteredOpener, StubOpener  # noqa: E402

CONVERT = None
EMULATOR = []  # the programs that run CONVERT, before it on the command line
WINDOWS = False  # CONVERT is a Windows program
RECORDER = None  # the Windows program registered to open .xls files


def native(text):
    """text with its line ends as the converter prints them."""
    return text.replace("\n", "\r\n") if WINDOWS else text


def native_bytes(data):
    return data.replace(b"\n", b"\r\n") if WINDOWS else data


def windows_path(path):
    """A path of this system as the Windows program under Wine sees it: the root is drive Z:."""
    return "Z:" + path.replace("/", "\\")


# Error numbers and texts as the converter reports them: the system's own. Wine words its
# messages differently from Windows; the emulator is Wine.
NOT_FOUND = {"posix": (2, "No such file or directory"),
             "windows": (2, "The system cannot find the file specified."),
             "wine": (2, "File not found.")}
DISK_FULL = {"posix": (28, "No space left on device"),
             "windows": (112, "There is not enough space on the disk."),
             "wine": (112, "Disk full.")}
# Wine says a Linux pipe whose reader has gone is not connected (233).
BROKEN_PIPE = {"posix": (32, "Broken pipe"),
               "windows": (109, "The pipe has been ended."),
               "wine": (233, "Pipe not connected.")}


def system_error(errors):
    return errors[("wine" if EMULATOR else "windows") if WINDOWS else "posix"]


def gnumeric_rows(path, scratch):
    """The cells Gnumeric reads from an .xls file, as rows of texts (its CSV export)."""
    ssconvert = shutil.which("ssconvert")
    if ssconvert is None:
        raise AssertionError("ssconvert is missing: install Debian's gnumeric package")
    out = os.path.join(scratch, "gnumeric.csv")
    done = subprocess.run([ssconvert, "-T", "Gnumeric_stf:stf_assistant", "-O",
                           "separator=, eol=unix charset=UTF-8 quoting-mode=always format=raw",
                           path, out], capture_output=True, timeout=120)
    if done.returncode != 0 or not os.path.exists(out):
        raise AssertionError("ssconvert failed: %r" % done.stderr)
    with open(out, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def libreoffice_rows(paths, locale, scratch):
    """The cells LibreOffice reads from each .xls file, as rows of texts (its CSV export), running
    in locale: it decodes texts without a code page in its locale language's code page."""
    soffice = shutil.which("soffice")
    if soffice is None:
        raise AssertionError("soffice is missing: install Debian's libreoffice-calc package")
    out = tempfile.mkdtemp(dir=scratch)
    env = dict(os.environ, LC_ALL=locale, LANG=locale)
    # Text cells quoted, UTF-8 (76), cells as shown; the Excel 4.0 filter also reads Excel 2.1.
    done = subprocess.run([soffice, "-env:UserInstallation=file://" + os.path.join(out, "profile"),
                           "--headless", "--norestore", "--nologo", "--nolockcheck",
                           "--infilter=MS Excel 4.0",
                           "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,false,true",
                           "--outdir", out, *paths], env=env, capture_output=True, timeout=600)
    rows = []
    for path in paths:
        name = os.path.join(out, os.path.basename(path)[:-4] + ".csv")
        if not os.path.exists(name):
            raise AssertionError("soffice made no %s: %r" % (name, done.stderr))
        with open(name, newline="", encoding="utf-8") as f:
            rows.append(list(csv.reader(f)))
    return rows


class Cli(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if WINDOWS:
            # The recorder's file type stays registered while the tests run; each test's
            # recorder writes where its own environment says.
            registered = RegisteredOpener(EMULATOR, os.environ, RECORDER, windows_path)
            registered.register()
            cls.addClassCleanup(registered.unregister)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tabvert-cli-")
        if WINDOWS:
            self.opener = RegisteredOpener(EMULATOR, os.environ, RECORDER, windows_path,
                                           os.path.join(self.dir, "opener.log"))
        else:
            self.opener = StubOpener(self.dir)
        self.work = os.path.join(self.dir, "work")
        os.mkdir(self.work)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_convert(self, *args):
        return subprocess.run([*EMULATOR, CONVERT, *args], cwd=self.work,
                              env=self.opener.environment(), capture_output=True, timeout=120)

    def posix_only(self, what):
        """Skips a test of what only POSIX systems have when the converter is a Windows one."""
        if WINDOWS:
            self.skipTest("POSIX only: " + what)

    def windows_only(self, what):
        """Skips a test of Windows' own habits when the converter is not a Windows one."""
        if not WINDOWS:
            self.skipTest("Windows only: " + what)

    def write(self, name, data):
        path = os.path.join(os.fsencode(self.work), os.fsencode(name))
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_usage(self):
        for args, status in (((), 2), (("--bogus", "a.csv"), 2), (("--open",), 2)):
            r = self.run_convert(*args)
            self.assertEqual(r.returncode, status, args)
            self.assertIn(b"Usage: tabvert-convert [--open] [--raw] [--separator=SEP] FILE...", r.stderr)
            self.assertEqual(r.stdout, b"")
        # Windows programs take /? for help too; elsewhere it is a file name.
        for args in (["--help"], ["/?", "a.csv"]) if WINDOWS else (["--help"],):
            r = self.run_convert(*args)
            self.assertEqual((r.returncode, r.stderr), (0, b""), args)
            self.assertTrue(r.stdout.startswith(
                native_bytes(b"Usage: tabvert-convert [--open] [--raw] [--separator=SEP] FILE...\n")), args)
        self.assertEqual(os.listdir(self.work), [])
        r = self.run_convert("--version")
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout, rb"^tabvert-convert \d+\.\d+\.\d+" + native_bytes(b"\n") + rb"\Z")

    def test_separator_option(self):
        self.write("semi.csv", b"a;b,c\r\nd;e\r\n")
        for value, cells in (("auto", [["a;b", "c"], ["d;e", ""]]),
                             ("comma", [["a;b", "c"], ["d;e", ""]]),
                             ("semicolon", [["a", "b,c"], ["d", "e"]]),
                             ("tab", [["a;b,c"], ["d;e"]])):
            r = self.run_convert("--separator=" + value, "semi.csv")
            self.assertEqual((r.returncode, r.stderr), (0, b""), value)
            sheet = xlrd.open_workbook(os.path.join(self.work, "semi.xls"),
                                       encoding_override="ascii").sheet_by_index(0)
            self.assertEqual([sheet.row_values(i) for i in range(sheet.nrows)], cells, value)
        for arg in ("--separator=colon", "--separator=", "--separator"):
            r = self.run_convert(arg, "semi.csv")
            self.assertEqual((r.returncode, r.stdout), (2, b""), arg)
            first = (b"tabvert-convert: unknown separator '%s'" % arg[12:].encode()
                     if "=" in arg else b"tabvert-convert: unknown option '--separator'")
            self.assertTrue(r.stderr.startswith(first + native_bytes(b"\nUsage: ")), r.stderr)

    def test_each_file_in_order_and_failures_reported_like_the_window(self):
        self.write("one.csv", b"a,b\r\n")
        self.write("three.csv", b"c\r\n")
        r = self.run_convert("one.csv", "two.csv", "three.csv")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, native_bytes(b"one.xls\nthree.xls\n"))
        missing = os.path.join(self.work, "two.csv")
        if WINDOWS:
            missing = windows_path(missing)
        number, text = system_error(NOT_FOUND)
        self.assertEqual(r.stderr.decode(), native(
                         "无法转换文件：two.csv\n"
                         "@ CSysFile::Open - error open file\n"
                         "  file name  = " + missing + "\n"
                         "  sys error  = %d\n"
                         "  error desc = %s\n" % (number, text)))
        self.assertEqual(sorted(os.listdir(self.work)),
                         ["one.csv", "one.xls", "three.csv", "three.xls"])
        self.assertEqual(self.opener.calls(0, timeout=0.5), [])  # nothing opened without --open

    def test_options_end_at_double_dash(self):
        self.write("--open", b"x\r\n")
        r = self.run_convert("--", "--open")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, native_bytes(b"--open.xls\n"), b""))

    def test_names_in_any_script(self):
        # Windows hands the converter its arguments as UTF-16; it prints names in UTF-8.
        names = ["数据.csv", "Zoë café.csv", "日本語のテキスト.csv", "한국어.csv"]
        for name in names:
            self.write(name, "名称,数量\r\n".encode())
        r = self.run_convert(*names)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode(), native("".join(n[:-4] + ".xls\n" for n in names)))
        for name in names:
            book = xlrd.open_workbook(os.path.join(self.work, name[:-4] + ".xls"))
            self.assertEqual(book.sheet_by_index(0).row_values(0), ["名称", "数量"], name)

    def test_open_runs_the_registered_program_through_the_systems_opener(self):
        self.windows_only("rundll32 and the file types of the registry")
        # rundll32.exe beside the program and in the current folder, as an unpacked archive may
        # hold them: by name alone, Windows would run either rather than its own.
        program_dir = os.path.join(self.dir, "program")
        os.mkdir(program_dir)
        program = os.path.join(program_dir, "tabvert-convert.exe")
        shutil.copy(CONVERT, program)
        for folder in (program_dir, self.work):
            shutil.copy(RECORDER, os.path.join(folder, "rundll32.exe"))
        names = ["plain.csv", "two words.csv", "数据.csv"]
        for name in names:
            self.write(name, b"x\r\n")
        r = subprocess.run([*EMULATOR, program, "--open", *names], cwd=self.work,
                           env=self.opener.environment(), capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        expected = [self.opener.command(windows_path(os.path.join(self.work, n[:-4] + ".xls")))
                    for n in names]
        self.assertEqual(sorted(self.opener.calls(len(names), timeout=60)), sorted(expected))
        # Nothing else comes, from a planted rundll32 either.
        self.assertEqual(len(self.opener.calls(len(names) + 1, timeout=2)), len(names))

    def test_open_passes_every_path_as_one_argument(self):
        self.posix_only("the desktop opener is xdg-open")
        names = ["plain.csv", "with space.csv", 'quote"d.csv', "dollar $HOME.csv",
                 "new\nline.csv", "back\\slash\\.csv", "tab\there.csv", "-dash.csv", "数据.csv"]
        for name in names:
            self.write(name, b"x\r\n")
        r = self.run_convert("--open", "--", *names)
        self.assertEqual(r.returncode, 0, r.stderr)
        calls = self.opener.calls(len(names))
        expected = [[os.fsencode(os.path.join(self.work, n[:-4] + ".xls"))] for n in names]
        self.assertEqual(sorted(calls), sorted(expected))

    def test_names_that_are_not_utf8(self):
        self.posix_only("names are bytes")
        name = b"\xe9t\xe9.csv"
        self.write(name, b"a\r\n")
        r = self.run_convert(name, b"\xff.csv")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"\xe9t\xe9.xls\n")
        self.assertTrue(r.stderr.startswith("无法转换文件：".encode() + b"\xff.csv\n@ "))
        self.assertTrue(os.path.exists(os.path.join(os.fsencode(self.work), b"\xe9t\xe9.xls")))

    def test_an_input_of_the_same_run_is_never_replaced(self):
        self.write("report.csv", b"a,b\r\n")
        self.write("report.xls", b"the user's own sheet")
        # On Windows, whatever the case it is named in.
        for other in ("report.xls", "REPORT.XLS") if WINDOWS else ("report.xls",):
            r = self.run_convert("report.csv", other)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stdout, native_bytes(other.encode() + b".xls\n"))
            self.assertEqual(r.stderr.decode(),
                             native("无法转换文件：report.csv\n@ 无法打开结果文件：report.xls\n"))
            with open(os.path.join(self.work, "report.xls"), "rb") as f:
                self.assertEqual(f.read(), b"the user's own sheet")
            os.remove(os.path.join(self.work, other + ".xls"))

    def test_names_as_the_file_system_takes_them(self):
        # Windows takes no account of case, and a name's last dots and spaces are not part of
        # it: list.csv. is the file list.csv. POSIX systems take each name as it is.
        self.write("DATA.XLS", b"upper\r\n")
        self.write("Other.Xls", b"mixed\r\n")
        if WINDOWS:
            self.write("list.csv", b"dots\r\n")
            outputs = ["DATA.XLS.xls", "Other.Xls.xls", "list.xls", "list.xls"]
        else:
            self.write("list.csv.", b"dots\r\n")
            self.write("list.csv . .", b"dots\r\n")
            outputs = ["DATA.xls", "Other.xls", "list.csv.xls", "list.csv . .xls"]
        r = self.run_convert("DATA.XLS", "Other.Xls", "list.csv.", "list.csv . .")
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(r.stdout.decode(), native("".join(o + "\n" for o in outputs)))
        for output, cell in zip(outputs, ["upper", "mixed", "dots", "dots"]):
            book = xlrd.open_workbook(os.path.join(self.work, output))
            self.assertEqual(book.sheet_by_index(0).cell_value(0, 0), cell, output)
        with open(os.path.join(self.work, "DATA.XLS"), "rb") as f:
            self.assertEqual(f.read(), b"upper\r\n")

    def test_patterns_name_the_files_that_match_them(self):
        self.windows_only("cmd.exe leaves patterns to the program")
        for name in ("b.csv", "a.csv", "q1.csv", "x.txt"):
            self.write(name, name.encode() + b"\r\n")
        # As typed in cmd.exe, which hands the command line on as it is: a quoted pattern and
        # one that matches nothing name no file.
        self.write("run.bat", ('@"%s" *.csv "q*.csv" none*.csv\r\n'
                               % windows_path(CONVERT)).encode())
        r = subprocess.run([*EMULATOR, "cmd", "/c", "run.bat"], cwd=self.work,
                           env=self.opener.environment(), capture_output=True, timeout=120)
        self.assertEqual(r.stdout, native_bytes(b"a.xls\nb.xls\nq1.xls\n"), r.stderr)
        number, text = system_error(NOT_FOUND)
        self.assertEqual(r.stderr.decode(), native("".join(
            "无法转换文件：%s\n"
            "@ CSysFile::Open - error open file\n"
            "  file name  = %s\n"
            "  sys error  = %d\n"
            "  error desc = %s\n" % (name, windows_path(os.path.join(self.work, name)), number, text)
            for name in ("q*.csv", "none*.csv"))))
        self.assertEqual(r.returncode, 1)

    def test_special_files_are_refused_at_once(self):
        self.posix_only("pipes and devices among the files")
        os.mkfifo(os.path.join(self.work, "f.csv"))  # nobody writes to it
        r = self.run_convert("f.csv", "/dev/zero")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr.decode(), "无法转换文件：f.csv\n@ 不是普通文件（管道）\n"
                                            "无法转换文件：/dev/zero\n@ 不是普通文件（字符设备）\n")

    def cannot_write_output(self, errors):
        """What the converter says when standard output fails with the system's error."""
        return native_bytes(("tabvert-convert: cannot write standard output: %s\n"
                             % system_error(errors)[1]).encode())

    def test_output_paths_that_cannot_be_written_fail_the_run(self):
        # A full disk, as /dev/full is.
        self.write("a.csv", b"x\r\n")
        with open("/dev/full", "wb") as full:
            r = subprocess.run([*EMULATOR, CONVERT, "a.csv"], cwd=self.work,
                               env=self.opener.environment(), stdout=full,
                               stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, self.cannot_write_output(DISK_FULL))
        self.assertTrue(os.path.exists(os.path.join(self.work, "a.xls")))

    def test_a_reader_that_has_gone_does_not_stop_the_run(self):
        # As in `tabvert-convert f1.csv ... f5.csv | head -0`: standard output is a pipe that
        # nobody reads any more (on POSIX systems a write there would end the process).
        names = ["f%d.csv" % i for i in range(1, 6)]
        for name in names:
            self.write(name, b"x\r\n")
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            r = subprocess.run([*EMULATOR, CONVERT, *names], cwd=self.work,
                               env=self.opener.environment(), stdout=write_end,
                               stderr=subprocess.PIPE, timeout=120)
        finally:
            os.close(write_end)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr, self.cannot_write_output(BROKEN_PIPE))
        for name in names:
            self.assertTrue(os.path.exists(os.path.join(self.work, name[:-4] + ".xls")), name)

    def test_a_terminal_shows_the_characters_and_a_file_gets_utf8(self):
        # Wine gives a program run on a terminal a console, which shows characters, not bytes.
        self.write("数据.csv", b"x\r\n")
        main, terminal = pty.openpty()
        try:
            p = subprocess.Popen([*EMULATOR, CONVERT, "数据.csv", "缺失.csv"], cwd=self.work,
                                 env=dict(self.opener.environment(), LANG="C.UTF-8"),
                                 stdin=terminal, stdout=terminal, stderr=terminal)
        finally:
            os.close(terminal)
        shown = b""
        try:
            while True:
                try:
                    data = os.read(main, 4096)
                except OSError:  # the last program on the terminal has gone
                    break
                if not data:
                    break
                shown += data
        finally:
            os.close(main)
            self.assertEqual(p.wait(timeout=120), 1, shown)
        # What the terminal shows, without its cursor controls (Wine's console hides the cursor
        # while it writes) and carriage returns.
        shown = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown).replace(b"\r", b"")
        missing = os.path.join(self.work, "缺失.csv")
        number, text = system_error(NOT_FOUND)
        self.assertEqual(shown.decode(), "数据.xls\n"
                                         "无法转换文件：缺失.csv\n"
                                         "@ CSysFile::Open - error open file\n"
                                         "  file name  = %s\n"
                                         "  sys error  = %d\n"
                                         "  error desc = %s\n"
                         % (windows_path(missing) if WINDOWS else missing, number, text))

        with open(os.path.join(self.dir, "out.txt"), "wb") as out:
            r = subprocess.run([*EMULATOR, CONVERT, "数据.csv"], cwd=self.work,
                               env=self.opener.environment(), stdout=out,
                               stderr=subprocess.PIPE, timeout=120)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        with open(os.path.join(self.dir, "out.txt"), "rb") as f:
            self.assertEqual(f.read(), native_bytes("数据.xls\n".encode()))

    def run_convert_as_ordinary_user(self, *args):
        """run_convert as a user whom permissions stop: the tests' own user, unless that is the
        administrator, who may write any file; then the unprivileged user "nobody", to whom the
        test's folder is given first. Skips the test where nobody may run the converter."""
        if os.geteuid() != 0:
            return self.run_convert(*args)
        nobody = 65534
        for folder, dirs, files in os.walk(self.dir):
            for name in dirs + files:
                os.lchown(os.path.join(folder, name), nobody, nobody)
        os.chown(self.dir, nobody, nobody)
        try:
            return subprocess.run([CONVERT, *args], cwd=self.work, env=self.opener.environment(),
                                  capture_output=True, timeout=120,
                                  user=nobody, group=nobody, extra_groups=[])
        except PermissionError:
            self.skipTest("the user nobody may not run " + CONVERT)

    def test_an_output_the_user_may_not_write_is_kept(self):
        self.posix_only("permission bits and the user nobody")
        self.write("r.csv", b"a\r\n")
        sheet = self.write("r.xls", b"the user's read-only sheet")
        os.chmod(sheet, 0o444)
        r = self.run_convert_as_ordinary_user("r.csv")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr.decode(), "无法转换文件：r.csv\n@ 无法打开结果文件：r.xls\n"
                                            "  sys error  = 13\n  error desc = Permission denied\n")
        with open(sheet, "rb") as f:
            self.assertEqual(f.read(), b"the user's read-only sheet")
        self.assertEqual(sorted(os.listdir(self.work)), ["r.csv", "r.xls"])

    def test_an_output_link_stays_and_a_pipe_in_the_outputs_place_is_refused(self):
        self.posix_only("symbolic links and pipes")
        os.mkdir(os.path.join(self.work, "sheets"))
        self.write("sheets/kept.xls", b"previous")
        os.symlink("sheets/kept.xls", os.path.join(self.work, "data.xls"))
        self.write("data.csv", b"new\r\n")
        os.mkfifo(os.path.join(self.work, "pipe.xls"))
        self.write("pipe.csv", b"x\r\n")
        r = self.run_convert("data.csv", "pipe.csv")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"data.xls\n")
        self.assertEqual(r.stderr.decode(), "无法转换文件：pipe.csv\n@ 无法打开结果文件：pipe.xls\n"
                                            "不是普通文件（管道）\n")
        self.assertTrue(os.path.islink(os.path.join(self.work, "data.xls")))
        book = xlrd.open_workbook(os.path.join(self.work, "sheets", "kept.xls"))
        self.assertEqual(book.sheet_by_index(0).cell_value(0, 0), "new")
        self.assertEqual(sorted(os.listdir(self.work)),
                         ["data.csv", "data.xls", "pipe.csv", "pipe.xls", "sheets"])

    def test_an_output_link_stays_a_link_on_windows(self):
        if not WINDOWS:
            self.skipTest("Windows only: POSIX links are tested with pipes above")
        # Under Wine a symbolic link of the Linux file system, which Wine shows as the file it
        # leads to; on Windows one of its own. The link has another name than its sheet, and a
        # second one the same name in another folder.
        os.mkdir(os.path.join(self.work, "sheets"))
        self.write("sheets/kept.xls", b"previous")
        self.write("sheets/same.xls", b"previous")
        os.symlink(os.path.join("sheets", "kept.xls"), os.path.join(self.work, "data.xls"))
        os.symlink(os.path.join("sheets", "same.xls"), os.path.join(self.work, "same.xls"))
        self.write("data.csv", b"new\r\n")
        self.write("same.csv", b"also new\r\n")
        r = self.run_convert("data.csv", "same.csv")
        self.assertEqual(r.returncode, 0, r.stderr)
        for link, sheet, cell in (("data.xls", "kept.xls", "new"), ("same.xls", "same.xls", "also new")):
            self.assertTrue(os.path.islink(os.path.join(self.work, link)), link)
            book = xlrd.open_workbook(os.path.join(self.work, "sheets", sheet))
            self.assertEqual(book.sheet_by_index(0).cell_value(0, 0), cell)
        self.assertEqual(sorted(os.listdir(os.path.join(self.work, "sheets"))),
                         ["kept.xls", "same.xls"])

    def test_a_killed_writers_temporary_file_goes_with_the_next_conversion(self):
        self.posix_only("flock")
        self.write("data.csv", b"a\r\n")
        self.write("data.xls", b"previous")
        self.write("data.xls.~AbandonX", b"left by a writer killed outright")
        live = self.write("data.xls.~WritingX", b"a writer still at work")
        with open(live, "rb") as f:
            fcntl.flock(f, fcntl.LOCK_EX)  # what a writer holds while it lives
            r = self.run_convert("data.csv")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(sorted(os.listdir(self.work)),
                             ["data.csv", "data.xls", "data.xls.~WritingX"])
        r = self.run_convert("data.csv")
        self.assertEqual(sorted(os.listdir(self.work)), ["data.csv", "data.xls"])

    def test_paths_past_the_plain_limit_and_names_too_long(self):
        # Input, output and the output's temporary name are longer than Windows' plain paths.
        folder = os.path.join(self.work, "f" * 100)
        os.mkdir(folder)
        name = os.path.join("f" * 100, "n" * 150)
        self.write(name + ".csv", b"deep\r\n")
        self.write(name + ".xls", b"the old sheet")
        self.assertGreater(len(os.path.join(self.work, name + ".xls")), 260)
        # A sheet named .xls converts into a name one folder cannot take.
        too_long = "s" * 251 + ".xls"
        self.write(too_long, b"a\r\n")
        r = self.run_convert(name + ".csv", too_long)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stdout.decode(), native(name + ".xls\n"))
        number, text = system_error({"posix": (36, "File name too long"),
                                     "windows": (206, "The filename or extension is too long."),
                                     "wine": (206, "File name is too long.")})
        self.assertEqual(r.stderr.decode(), native(
            "无法转换文件：%s\n@ 无法打开结果文件：%s.xls\n  sys error  = %d\n  error desc = %s\n"
            % (too_long, too_long, number, text)))
        book = xlrd.open_workbook(os.path.join(self.work, name + ".xls"))
        self.assertEqual(book.sheet_by_index(0).cell_value(0, 0), "deep")
        self.assertEqual(sorted(os.listdir(folder)), ["n" * 150 + ".csv", "n" * 150 + ".xls"])
        with open(os.path.join(self.work, too_long), "rb") as f:
            self.assertEqual(f.read(), b"a\r\n")
        self.assertEqual(sorted(os.listdir(self.work)), ["f" * 100, too_long])

    def hold(self, name, mode):
        """Starts a Windows program that holds the file name of the work folder open as a
        spreadsheet program holds the sheet it shows ("read") or as a program writing it does
        ("write"), and returns the function that makes it let go."""
        holder = os.path.join(os.path.dirname(CONVERT), "ruvo_port_file_holder.exe")
        self.assertTrue(os.path.exists(holder), "build ruvo_port_file_holder beside the converter")
        marker = os.path.join(self.dir, "holding " + name)
        program = subprocess.Popen([*EMULATOR, holder, mode, windows_path(os.path.join(
            self.work, name)), windows_path(marker)])
        for _ in range(2000):
            if os.path.exists(marker) or program.poll() is not None:
                break
            time.sleep(0.01)
        self.assertTrue(os.path.exists(marker), "the holder does not hold " + name)

        def let_go():
            os.remove(marker)
            program.wait(timeout=60)
        return let_go

    def test_files_held_by_another_program_are_named_and_left(self):
        if not WINDOWS:
            self.skipTest("Windows only: files held open against others")
        self.write("shown.csv", b"new\r\n")
        self.write("shown.xls", b"the sheet on screen")
        self.write("other.csv", b"b\r\n")
        self.write("written.csv", b"c\r\n")
        let_go_of_shown = self.hold("shown.xls", "read")
        let_go_of_written = self.hold("written.csv", "write")
        try:
            r = self.run_convert("shown.csv", "other.csv", "written.csv")
        finally:
            let_go_of_shown()
            let_go_of_written()
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stdout, native_bytes(b"other.xls\n"))
        number, text = system_error({"windows": (32, "The process cannot access the file because "
                                                     "it is being used by another process."),
                                     "wine": (32, "Sharing violation.")})
        # Windows names the programs that hold a file; Wine's Restart Manager names none.
        program = "" if EMULATOR else "  占用程序：ruvo_port_file_holder.exe\n"
        self.assertEqual(r.stderr.decode(), native(
            "无法转换文件：shown.csv\n@ 无法写入结果文件：shown.xls\n"
            "  结果文件正被其他程序打开，请关闭后再试\n%s  sys error  = %d\n  error desc = %s\n"
            "无法转换文件：written.csv\n@ 无法读取输入文件：written.csv\n"
            "  输入文件正被其他程序打开，请关闭后再试\n%s  sys error  = %d\n  error desc = %s\n"
            % (program, number, text, program, number, text)))
        with open(os.path.join(self.work, "shown.xls"), "rb") as f:
            self.assertEqual(f.read(), b"the sheet on screen")
        self.assertEqual(sorted(os.listdir(self.work)),
                         ["other.csv", "other.xls", "shown.csv", "shown.xls", "written.csv"])

    def test_a_file_that_changes_between_its_two_reads_fails(self):
        self.posix_only("/proc")
        # The kernel's account of the reads of the process that reads it: the first read changes
        # what the second one gets.
        if not os.path.exists("/proc/self/io"):
            self.skipTest("no /proc/self/io here")
        os.symlink("/proc/self/io", os.path.join(self.work, "io.csv"))
        r = self.run_convert("io.csv")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode(), "无法转换文件：io.csv\n@ 文件在转换期间被修改\n")
        self.assertEqual(os.listdir(self.work), ["io.csv"])

    def test_long_messages_reach_standard_error_whole(self):
        field = b"y" * 60000
        self.write("long.csv", b'ok\r\n"' + field + b'"x,b\r\n')
        r = self.run_convert("long.csv")
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.startswith(
            native("无法转换文件：long.csv\n@ CCsvParser::GetNextRow - ").encode()), r.stderr[:200])
        self.assertIn(native_bytes(b"\n  content = " + field + b"\n"), r.stderr)

    def test_dot_dot_after_a_link_means_what_the_system_means(self):
        self.posix_only("symbolic links")
        os.makedirs(os.path.join(self.work, "other", "deep"))
        os.symlink("other/deep", os.path.join(self.work, "link"))
        self.write("data.csv", b"wrong\r\n")
        self.write("other/data.csv", b"right\r\n")
        r = self.run_convert("link/../data.csv")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"link/../data.xls\n", b""))
        book = xlrd.open_workbook(os.path.join(self.work, "other", "data.xls"))
        self.assertEqual(book.sheet_by_index(0).cell_value(0, 0), "right")
        self.assertFalse(os.path.exists(os.path.join(self.work, "data.xls")))

    def test_interrupted_conversion_leaves_nothing_behind(self):
        self.posix_only("signals")
        # About 60 MB, so that the conversion runs long enough to be caught half-way.
        row = (",".join("field %d of a long row" % i for i in range(40)) + "\r\n").encode()
        with open(self.write("big.csv", b""), "wb") as f:
            f.write(row * (60_000_000 // len(row)))
        previous = self.write("big.xls", b"previous")
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL):
            self.assertTrue(self.interrupt_while_writing("big.csv", sig), sig)
            self.assertEqual(sorted(os.listdir(self.work)), ["big.csv", "big.xls"], sig)
            with open(previous, "rb") as f:
                self.assertEqual(f.read(), b"previous", sig)

    def interrupt_while_writing(self, name, sig):
        """Sends sig while the converter holds its new output open; true when the signal ended
        it. A run that finished first is tried again."""
        for _ in range(5):
            p, _ = self.signal_while_writing(name, sig)
            if p.returncode == -sig:
                return True
        return False

    def signal_while_writing(self, name, sig, env=None, limit=None, main_thread=False):
        """One run of the converter that gets sig once its new output is open (unless it
        finishes first); the process and what it printed on standard error. A run still going
        limit seconds after the signal is killed (SIGKILL). With main_thread, the signal goes to
        the main thread rather than to the process, whose other threads may take it."""
        work = os.path.realpath(self.work)
        source = os.path.join(work, name)
        p = subprocess.Popen([CONVERT, name], cwd=self.work, env=env or self.opener.environment(),
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        fds = "/proc/%d/fd" % p.pid
        deadline = time.monotonic() + 30
        while p.poll() is None and time.monotonic() < deadline:
            try:
                targets = [os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)]
            except OSError:
                continue
            if any(t.startswith(work + "/") and t != source for t in targets):
                if main_thread:
                    ctypes.CDLL(None, use_errno=True).tgkill(p.pid, p.pid, sig)
                else:
                    p.send_signal(sig)
                break
        try:
            _, err = p.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            p.kill()
            _, err = p.communicate()
        return p, err

    def test_a_crash_prints_its_report_with_the_call_stack(self):
        self.posix_only("signals")
        row = (",".join("field %d of a long row" % i for i in range(40)) + "\r\n").encode()
        with open(self.write("big.csv", b""), "wb") as f:
            f.write(row * (60_000_000 // len(row)))
        # The report allocates inside the signal handler on purpose (a best-effort report beats
        # none); under ThreadSanitizer that must not be reported instead.
        env = self.opener.environment()
        if "TSAN_OPTIONS" in env:
            env["TSAN_OPTIONS"] += ":report_signal_unsafe=0"
        # The sheet is written on a thread of its own, started as soon as the output is open; a
        # signal sent to the process then may be taken by that thread (while the main thread
        # blocks signals to start it), whose stack has no main. So it is sent to the main thread.
        # A signal that lands while the allocator holds its lock leaves the report waiting for
        # it, until the report's time limit ends the process (255, nothing printed). Under
        # ThreadSanitizer the limit's alarm cannot even reach a thread stuck in the sanitizer's
        # own allocator, so the test ends such a run itself. Those runs are tried again, as is
        # one that finished first.
        for _ in range(5):
            p, err = self.signal_while_writing("big.csv", signal.SIGSEGV, env, limit=60,
                                               main_thread=True)
            stuck = p.returncode == -signal.SIGKILL or (
                p.returncode == 255 and b"@ call stack:" not in err)
            if p.returncode != 0 and not stuck:
                break
        self.assertEqual(p.returncode, 255, err)
        text = err.decode()
        head = ("5 util.errhnd: unrecoverable underlaying error ocurred: The thread tried to "
                "read from or write to a virtual address for which it does not have the "
                "appropriate access {r(0)/w(1); acc. addr} (exp. number: 0xC0000005).\n"
                "  pid            = %d\n" % p.pid)
        self.assertIn(head, text)
        mark = "\n@ call stack:\n"
        stack = text[text.index(mark) + len(mark):].splitlines()
        self.assertTrue(stack and all(line.startswith("  ") for line in stack), text)
        self.assertTrue(any(line.endswith(": main") for line in stack), text)
        self.assertEqual(sorted(os.listdir(self.work)), ["big.csv"])

    def test_real_readers_read_every_cell_back(self):
        rows = [
            ["id", "name", "note", "", "amount"],
            ["1", "Zoë", 'says "hi", then leaves', "", "12.50"],
            ["2", "中文", "multi\r\nline", "x", "-3"],
            ["3", "", "   padded   ", "", ""],
            ["4", "comma, inside", "semi;colon", "tab\there", "1e3"],
            ["5", "lf\nonly", "cr\ronly", "=1+2", "0123"],
        ]
        rows += [[str(i), "w" * (i % 40), "q\"" * (i % 7)] for i in range(6, 400)]
        text = io.StringIO()
        csv.writer(text, lineterminator="\r\n").writerows(rows)
        # Rows of every line end: CR LF above, then LF and lone CR.
        data = text.getvalue().encode("utf-8") + b"lf,row\ncr,row\rlast,row"
        rows += [["lf", "row"], ["cr", "row"], ["last", "row"]]
        self.write("sheet.csv", data)
        r = self.run_convert("sheet.csv")
        self.assertEqual(r.returncode, 0, r.stderr)
        path = os.path.join(self.work, "sheet.xls")

        # No code page holds both "Zoë" and "中文", so the texts keep their UTF-8 bytes. Gnumeric
        # reads the bytes of a text as Windows-1252 (no byte of these texts is one it leaves
        # undefined) and shows no cell at all without a font and a cell format.
        width = max(len(row) for row in rows)
        shown = gnumeric_rows(path, self.dir)
        self.assertEqual(len(shown), len(rows))
        for i, row in enumerate(rows):
            want = [v.encode("utf-8").decode("cp1252") for v in row] + [""] * (width - len(row))
            self.assertEqual(shown[i], want, i)

        book = xlrd.open_workbook(path, encoding_override="utf-8")
        sheet = book.sheet_by_index(0)
        self.assertEqual(sheet.nrows, len(rows))
        for i, row in enumerate(rows):
            for j, value in enumerate(row):
                cell = sheet.cell(i, j)
                self.assertEqual(cell.ctype, xlrd.XL_CELL_TEXT, (i, j))
                self.assertEqual(cell.value, value, (i, j))
            for j in range(len(row), sheet.ncols):
                self.assertEqual(sheet.cell(i, j).ctype, xlrd.XL_CELL_EMPTY, (i, j))

    # Each UTF-8 sample, the code page its sheet gets and whether it starts with a byte-order mark.
    UTF8_SAMPLES = {
        "simplified.csv": ("cp936", True, [["名称", "数量"], ["苹果", "3"]]),
        "traditional.csv": ("cp950", False, [["繁體中文", "資料庫"], ["約翰‧史密斯", "臺北"]]),
        "japanese.csv": ("cp932", False, [["日本語のテキスト", "カタカナ"], ["ｶﾀｶﾅ", "漢字"]]),
        "korean.csv": ("cp949", False, [["한국어", "서울"]]),
        "cyrillic.csv": ("cp936", False, [["Привет", "мир"]]),
        "ukrainian.csv": ("cp1251", False, [["Київ", "Україна"]]),
        "latin.csv": ("cp1252", True, [["Zoë", "café"], ["Größe", "€5"]]),
        "greek.csv": ("cp1253", False, [["Ελληνικά", "καλημέρα"]]),
        "latin_chinese.csv": ("cp936", False, [["iPhone 手机", "价格 5.0"], ["a,b", 'say "hi"']]),
        "hebrew.csv": ("cp1255", False, [["שלום", "עולם"]]),
        "thai.csv": ("cp874", False, [["ภาษาไทย", "สวัสดี"]]),
        "vietnamese.csv": ("cp1258", False, [["Tiếng Việt", "đường"]]),
        "long.csv": ("cp936", False, [["中" * 150, "末"]]),
    }

    def write_csv(self, name, rows, bom=False, encoding="utf-8"):
        text = io.StringIO()
        csv.writer(text, lineterminator="\r\n").writerows(rows)
        return self.write(name, (b"\xef\xbb\xbf" if bom else b"") + text.getvalue().encode(encoding))

    def test_utf8_files_read_back_in_their_code_page(self):
        for name, (_, bom, rows) in self.UTF8_SAMPLES.items():
            self.write_csv(name, rows, bom)
        r = self.run_convert(*self.UTF8_SAMPLES)
        self.assertEqual(r.returncode, 0, r.stderr)
        for name, (encoding, _, rows) in self.UTF8_SAMPLES.items():
            # xlrd takes the code page from the sheet's CODEPAGE record.
            book = xlrd.open_workbook(os.path.join(self.work, name[:-4] + ".xls"))
            self.assertEqual(book.encoding, encoding, name)
            sheet = book.sheet_by_index(0)
            shown = [[sheet.cell_value(i, j) for j in range(sheet.ncols)] for i in range(sheet.nrows)]
            if name == "long.csv":
                # 300 bytes of Chinese in GBK: a cell holds 127 whole characters (254 bytes).
                rows = [["中" * 127, "末"]]
            if name == "vietnamese.csv":
                # Code page 1258 writes some letters as a base letter and a combining mark.
                shown = [[unicodedata.normalize("NFC", v) for v in row] for row in shown]
            self.assertEqual(shown, rows, name)

        # Gnumeric ignores the code page of these sheets and shows every text in Windows-1252:
        # right for the texts that code page holds, not for the others.
        self.assertEqual(gnumeric_rows(os.path.join(self.work, "latin.xls"), self.dir),
                         self.UTF8_SAMPLES["latin.csv"][2])
        self.assertEqual(gnumeric_rows(os.path.join(self.work, "simplified.xls"), self.dir),
                         [[v.encode("gbk").decode("cp1252") for v in row]
                          for row in self.UTF8_SAMPLES["simplified.csv"][2]])

    def test_libreoffice_reads_utf8_files_in_any_locale(self):
        for name, (_, bom, rows) in self.UTF8_SAMPLES.items():
            self.write_csv(name, rows, bom)
        r = self.run_convert(*self.UTF8_SAMPLES)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.write_csv("raw.csv", [["称数"]])
        r = self.run_convert("--raw", "raw.csv")
        self.assertEqual(r.returncode, 0, r.stderr)
        sheets = [os.path.join(self.work, n[:-4] + ".xls") for n in self.UTF8_SAMPLES]
        sheets.append(os.path.join(self.work, "raw.xls"))
        raw_shown = {}
        for locale in ("zh_CN.UTF-8", "en_US.UTF-8"):
            shown = libreoffice_rows(sheets, locale, self.dir)
            for (name, (_, _, rows)), cells in zip(self.UTF8_SAMPLES.items(), shown):
                if name == "long.csv":
                    rows = [["中" * 127, "末"]]
                if name == "vietnamese.csv":
                    cells = [[unicodedata.normalize("NFC", v) for v in row] for row in cells]
                self.assertEqual(cells, rows, (locale, name))
            raw_shown[locale] = shown[-1]
        # Without a code page the locale decides, so each locale did take effect.
        self.assertEqual(raw_shown, {"zh_CN.UTF-8": [["称数".encode().decode("gbk")]],
                                     "en_US.UTF-8": [["称数".encode().decode("cp1252")]]})

    def test_files_of_other_separators_and_unicode_text_read_back(self):
        def written(rows, separator):
            text = io.StringIO()
            csv.writer(text, delimiter=separator, lineterminator="\r\n").writerows(rows)
            return text.getvalue()
        # A German spreadsheet program's CSV: semicolons, decimal commas, Windows-1252.
        german = [["Artikel", "Preis", "Bemerkung"], ["Äpfel", "1,50", "frisch; lecker"],
                  ["Größe", "0,99", 'sagt "ja"']]
        self.write("preise.csv", written(german, ";").encode("cp1252"))
        # A spreadsheet program's "Unicode text": UTF-16 with the byte-order mark, tabs.
        unicode_rows = [["名称", "数量", "备注"], ["苹果", "3", "多行\r\n文本"],
                        ["café", "1,5", "tab\tinside"]]
        self.write("unicode.txt", b"\xff\xfe" + written(unicode_rows, "\t").encode("utf-16-le"))
        self.write("big-endian.txt",
                   b"\xfe\xff" + written(unicode_rows, "\t").encode("utf-16-be"))
        self.write("data.tsv", b"id\tname, first\r\n1\tx, y\r\n")
        r = self.run_convert("preise.csv", "unicode.txt", "big-endian.txt", "data.tsv")
        self.assertEqual(r.returncode, 0, r.stderr)

        def cells(name, encoding=None):
            book = xlrd.open_workbook(os.path.join(self.work, name), encoding_override=encoding)
            sheet = book.sheet_by_index(0)
            return book.encoding, [sheet.row_values(i) for i in range(sheet.nrows)]
        self.assertEqual(cells("preise.xls", "cp1252"), ("cp1252", german))
        self.assertEqual(cells("unicode.xls"), ("cp936", unicode_rows))
        self.assertEqual(cells("big-endian.xls"), ("cp936", unicode_rows))
        self.assertEqual(cells("data.xls", "ascii"),
                         ("ascii", [["id", "name, first"], ["1", "x, y"]]))

        # Invalid UTF-16 fails its file and says where.
        self.write("bad.txt", b"\xff\xfea\x00\x3d\xd8\t\x00")
        self.write("odd.txt", b"\xfe\xff\x00a\x00")
        r = self.run_convert("bad.txt", "odd.txt", "--raw", "unicode.txt")
        self.assertEqual((r.returncode, r.stdout), (1, native_bytes(b"unicode.xls\n")))
        self.assertEqual(r.stderr.decode(), native(
            "无法转换文件：bad.txt\n@ UTF-16 文本无效：孤立的代理项 0xd83d\n  offset = 4\n"
            "无法转换文件：odd.txt\n@ UTF-16 文本无效：字节数为奇数\n  size = 5\n"))
        # --raw writes a UTF-16 file's text as it writes a UTF-8 file's: its bytes, byte-order
        # mark included.
        self.assertEqual(cells("unicode.xls", "utf-8"),
                         ("utf-8", [["\ufeff名称", "数量", "备注"]] + unicode_rows[1:]))

    def test_files_that_are_not_utf8_and_raw_keep_their_bytes(self):
        self.write_csv("gbk.csv", [["名称", "数量"]], encoding="gbk")
        self.write_csv("sjis.csv", [["テスト", "漢字"]], encoding="shift_jis")
        self.write_csv("ascii.csv", [["id", "a, b", 'q"q']])
        # Korean with Thai: no code page holds both.
        self.write_csv("mixed.csv", [["한국어", "ภาษาไทย"], ["a" + "한" * 100]], bom=True)
        self.write_csv("utf8.csv", [["名称", "数量"]], bom=True)
        names = ["gbk", "sjis", "ascii", "mixed", "utf8"]
        r = self.run_convert(*[n + ".csv" for n in names])
        self.assertEqual(r.returncode, 0, r.stderr)
        converted = {}
        for n in names:
            with open(os.path.join(self.work, n + ".xls"), "rb") as f:
                converted[n] = f.read()
        r = self.run_convert("--raw", *[n + ".csv" for n in names])
        self.assertEqual(r.returncode, 0, r.stderr)
        raw = {}
        for n in names:
            with open(os.path.join(self.work, n + ".xls"), "rb") as f:
                raw[n] = f.read()
            # No CODEPAGE record right after BOF.
            self.assertEqual(raw[n][8:10], b"\x31\x00", n)
        for n in ["gbk", "sjis", "ascii"]:
            self.assertEqual(converted[n], raw[n], n)
        self.assertNotEqual(converted["utf8"], raw["utf8"])

        def cells(n, encoding):
            sheet = xlrd.open_workbook(os.path.join(self.work, n + ".xls"),
                                       encoding_override=encoding).sheet_by_index(0)
            return [[v for v in sheet.row_values(i) if v] for i in range(sheet.nrows)]
        self.assertEqual(cells("gbk", "gbk"), [["名称", "数量"]])
        self.assertEqual(cells("sjis", "shift_jis"), [["テスト", "漢字"]])
        # --raw keeps the byte-order mark in the first cell.
        self.assertEqual(cells("utf8", "utf-8"), [["\ufeff名称", "数量"]])
        # Without --raw the mixed file keeps its bytes too, but not the byte-order mark, and its
        # long cell ends between characters (--raw cuts it at 255 bytes, inside one).
        with open(os.path.join(self.work, "mixed.xls"), "wb") as f:
            f.write(converted["mixed"])
        self.assertEqual(cells("mixed", "utf-8"), [["한국어", "ภาษาไทย"], ["a" + "한" * 84]])


if __name__ == "__main__":
    while sys.argv[1].startswith("--emulator="):
        EMULATOR.append(sys.argv.pop(1)[len("--emulator="):])
    if sys.argv[1].startswith("--opener="):
        RECORDER = os.path.abspath(sys.argv.pop(1)[len("--opener="):])
    CONVERT = os.path.abspath(sys.argv.pop(1))
    WINDOWS = CONVERT.endswith(".exe")
    unittest.main()

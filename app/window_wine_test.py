"""The Windows window (tabvert.exe) as a person uses it, under Wine on a private X server: files
dropped on it through real drag and drop reach it as Windows paths, are converted beside
themselves and opened, and each failing file gets a message box of its own that is read and
answered; while it works, the window shows which file it converts, and a drop meanwhile is
converted after it; closing the window during the work ends the program and leaves no temporary
file and no partial sheet.

Wine's dialogs are not on the accessibility bus: a small Windows program reads a box by its
caption and presses its button (ruvo_port_message_box). A result is opened as Windows opens a
file: through the system's rundll32 and the program registered for .xls files, here a recorder
(ruvo_port_opener_stub); copies of the recorder named rundll32.exe beside the program and in its
current folder, which Windows would find first by name, must never run.

Usage:
    python3 window_wine_test.py WINE64 PREFIX TABVERT.EXE TOOLS-FOLDER [--shots DIR]
PREFIX is the window tests' own Wine prefix, made here when missing: a Wine prefix whose server
was started without a display cannot show windows, so it is never shared with the other tests.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "testing"))
import xdesktop  # noqa: E402
from stub_opener import RegisteredOpener  # noqa: E402
from window_case import WindowCase  # noqa: E402

WINE64 = PREFIX = TABVERT = TOOLS = SHOTS = None
TITLE = "Tabvert - https://tabvert.example.org/"
INSTRUCTION = "将需要转换的csv文件拖放到此窗口。"
ERROR_TITLE = "错误"
# Wine draws Chinese in the dialog fonts only through font links to a font that has it.
CJK_FONT = "NotoSansCJK-Regular.ttc,Noto Sans CJK SC"
LINKED_FONTS = ("Tahoma", "MS Shell Dlg", "MS Shell Dlg 2", "Segoe UI")


def windows_path(path):
    """The name Wine gives a Linux path: the root is drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WineWindow(WindowCase, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tabvert-wine-window-")
        cls.addClassCleanup(shutil.rmtree, cls.dir)
        cls.work = os.path.join(cls.dir, "files")
        os.mkdir(cls.work)
        cls.desk = xdesktop.Desktop()
        cls.addClassCleanup(cls.desk.close)
        cls.desk.start_window_manager()

        cls.env = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all",
                       WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d")
        cls.addClassCleanup(cls.wine_server, "-k")
        cls.wine("wineboot", "-i")
        for font in LINKED_FONTS:
            cls.wine("reg", "add",
                     r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink",
                     "/v", font, "/t", "REG_MULTI_SZ", "/d", CJK_FONT, "/f")

        recorder = os.path.join(TOOLS, "ruvo_port_opener_stub.exe")
        cls.opener = RegisteredOpener([WINE64], cls.env, recorder, windows_path,
                                      os.path.join(cls.dir, "opener.log"))
        cls.opener.register()
        cls.addClassCleanup(cls.opener.unregister)
        # rundll32.exe beside the program and in its current folder: Windows looks for a program
        # named without a path in both before its own folder.
        bin_dir = os.path.join(cls.dir, "bin")
        os.mkdir(bin_dir)
        cls.program_path = os.path.join(bin_dir, "tabvert.exe")
        shutil.copy(TABVERT, cls.program_path)
        for folder in (bin_dir, cls.dir):
            shutil.copy(recorder, os.path.join(folder, "rundll32.exe"))
        cls.program = subprocess.Popen([WINE64, cls.program_path, "ignored-argument.csv"],
                                       env=cls.opener.environment(cls.env), cwd=cls.dir,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.addClassCleanup(cls.stop_program)
        cls.window = cls.desk.wait_window(TITLE, timeout=120)

    @classmethod
    def wine(cls, *args):
        subprocess.run([WINE64, *args], env=cls.env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)

    @classmethod
    def wine_server(cls, *args):
        subprocess.run([os.path.join(os.path.dirname(WINE64), "wineserver"), *args],
                       env=cls.env, timeout=60)

    def read_box(self):
        """The text of the open error box, after pressing its button; None when none is open."""
        shown = [w.id for w in self.desk.windows(ERROR_TITLE)]
        if len(shown) != 1:
            return None
        result = subprocess.run(
            [WINE64, os.path.join(TOOLS, "ruvo_port_message_box.exe"), ERROR_TITLE, "--press"],
            env=self.env, capture_output=True, timeout=60)
        if result.returncode != 0:
            return None
        lines = result.stdout.decode().split("\n")[:-1]
        self.assertEqual(lines[-1], "OK")
        # The next box may follow at once.
        xdesktop.wait_until(lambda: shown[0] not in [w.id for w in self.desk.windows(ERROR_TITLE)],
                            10, "box to close")
        return "\n".join(lines[:-1]).replace("\r\n", "\n")

    def drop(self, paths, boxes, outputs):
        """Drops paths on the window, which takes them at once; returns the texts of the
        expected number of message boxes (see finish_work)."""
        self.assertEqual(self.desk.drop_files(self.window, paths), "finished")
        return self.finish_work(boxes, outputs)

    def finish_work(self, boxes, outputs):
        """Answers the expected number of message boxes as a person would; returns their texts
        in order once every expected output exists."""
        texts = []
        deadline = time.monotonic() + 60
        while len(texts) < boxes:
            self.assertLess(time.monotonic(), deadline, "boxes seen: %r" % texts)
            if self.desk.windows(ERROR_TITLE):
                text = self.read_box()
                if text is not None:
                    texts.append(text)
            time.sleep(0.1)
        xdesktop.wait_until(lambda: all(os.path.exists(o) for o in outputs), 30, "outputs")
        return texts

    def test_1_window_as_started(self):
        self.assertEqual(self.desk.title(self.window), TITLE)
        state = self.window.get_full_property(self.desk.atom("_NET_WM_STATE"), 0)
        self.assertIn(self.desk.atom("_NET_WM_STATE_ABOVE"), list(state.value))
        self.assertEqual(os.listdir(self.work), [])  # the command-line file name was ignored
        if SHOTS:
            self.desk.screenshot(self.window, os.path.join(SHOTS, "wine-window.png"))

    def test_2_drop_converts_opens_and_reports_each_failure(self):
        good = self.write("good.csv", b"a,b\r\nc,\"d\r\ne\"\r\n")
        chinese = self.write("名称 表.csv", "名称,1\r\n".encode())
        bad = self.write("bad.csv", b"\"open quote\r\n")
        missing = self.path("missing.csv")
        boxes = self.drop([good, missing, chinese, bad], boxes=2,
                          outputs=[self.path("good.xls"), self.path("名称 表.xls")])
        # Windows' error numbers; the texts are Wine's words for them.
        self.assertEqual(boxes, [
            "无法转换文件：" + windows_path(missing) + "\n"
            "@ CSysFile::Open - error open file\n"
            "  file name  = " + windows_path(missing) + "\n"
            "  sys error  = 2\n"
            "  error desc = File not found.",
            "无法转换文件：" + windows_path(bad) + "\n"
            "@ CCsvParser::GetNextRow - the last qouted field is not closed correctly\n"
            "  content = open quote\n\n"
            "  row  = 1\n"
            "  line = 1",
        ])
        with open(self.path("good.xls"), "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"\x09\x00\x04\x00\x02\x00\x10\x00"))
        self.assertIn(b"\x04\x00\x0c\x00\x01\x00\x01\x00\x00\x00\x00\x04d\r\ne", data)
        # UTF-8 text is written in code page 936 (0x03A8), named right after BOF.
        with open(self.path("名称 表.xls"), "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"\x09\x00\x04\x00\x02\x00\x10\x00"
                                        b"\x42\x00\x02\x00\xa8\x03"), data[:16])
        self.assertIn("名称".encode("gbk"), data)
        self.assertEqual(sorted(self.opener.calls(2, timeout=60)),
                         sorted([self.opener.command(windows_path(self.path("good.xls"))),
                                 self.opener.command(windows_path(self.path("名称 表.xls")))]))
        # Nothing else comes, from a planted rundll32 either.
        self.assertEqual(len(self.opener.calls(3, timeout=2)), 2)
        self.assertEqual(sorted(os.listdir(self.work)), sorted([
            "good.csv", "good.xls", "名称 表.csv", "名称 表.xls", "bad.csv"]))

    def window_texts(self):
        """The texts the main window's static controls hold, read through its controls as the
        boxes are; None while it cannot be read."""
        result = subprocess.run(
            [WINE64, os.path.join(TOOLS, "ruvo_port_message_box.exe"), TITLE],
            env=self.env, capture_output=True, timeout=60)
        if result.returncode != 0:
            return None
        return result.stdout.decode().split("\n")[:-1]

    def wait_texts(self, texts):
        xdesktop.wait_until(lambda: self.window_texts() == texts, 120, "window texts %r" % texts)

    def wait_working(self, line):
        self.wait_texts([INSTRUCTION, line])

    def test_7_the_window_shows_which_file_it_converts(self):
        long_csv = self.write_long("long.csv")
        bad = self.write("bad.csv", b"\"open quote\r\n")
        queued = self.write("queued.csv", b"queued\r\n")
        queued_bad = self.write("queued bad.csv", b"\"open quote\r\n")
        self.assertEqual(self.desk.drop_files(self.window, [long_csv, bad]), "finished")
        self.wait_working("正在转换 1/2：long.csv")
        if SHOTS:
            self.desk.screenshot(self.window, os.path.join(SHOTS, "wine-window-working.png"))
        # A drop meanwhile is converted after the files before it: its failure comes second.
        self.assertEqual(self.desk.drop_files(self.window, [queued, queued_bad]), "finished")
        self.assertFalse(os.path.exists(self.path("long.xls")))
        boxes = self.finish_work(2, [self.path("long.xls"), self.path("queued.xls")])
        self.assertEqual([box.split("\n")[0] for box in boxes],
                         ["无法转换文件：" + windows_path(bad),
                          "无法转换文件：" + windows_path(queued_bad)])
        # The line goes with the work.
        self.wait_texts([INSTRUCTION])
        self.keep_long_sheet(self.path("long.xls"))

if __name__ == "__main__":
    WINE64, PREFIX, TABVERT, TOOLS = (os.path.abspath(a) for a in sys.argv[1:5])
    del sys.argv[1:5]
    if len(sys.argv) > 2 and sys.argv[1] == "--shots":
        SHOTS = os.path.abspath(sys.argv[2])
        del sys.argv[1:3]
    unittest.main()

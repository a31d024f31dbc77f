"""The window as a person uses it, on a private X server with a window manager: files dropped on
it through real drag and drop are converted beside themselves and opened, each failing file gets
a message box of its own that is read and dismissed, the instruction stays centred when the window
is resized, and closing the window ends the program.

Usage (under a private D-Bus session, for the accessibility bus that message boxes are read from):
    dbus-run-session -- python3 window_test.py PATH-TO-tabvert [--shots DIR]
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
from window_case import WindowCase  # noqa: E402
from stub_opener import StubOpener  # noqa: E402

TABVERT = None
SHOTS = None
TITLE = "Tabvert - https://tabvert.example.org/"
INSTRUCTION = "将需要转换的csv文件拖放到此窗口。"
ERROR_TITLE = "错误"

class Window(WindowCase, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tabvert-window-")
        cls.shots = SHOTS or cls.dir
        cls.opener = StubOpener(cls.dir)
        cls.work = os.path.join(cls.dir, "files")
        os.mkdir(cls.work)
        # Class clean-ups run even when this set-up fails half-way, so no server or program is
        # left holding the test runner's output open.
        cls.addClassCleanup(shutil.rmtree, cls.dir)
        cls.desk = xdesktop.Desktop()
        cls.addClassCleanup(cls.desk.close)
        cls.desk.start_window_manager()
        env = cls.opener.environment()
        env["LANG"] = "C.UTF-8"
        env.pop("NO_AT_BRIDGE", None)
        cls.program = subprocess.Popen([TABVERT, "ignored-argument.csv"], env=env,
                                       cwd=cls.dir, stdout=subprocess.DEVNULL)
        cls.addClassCleanup(cls.stop_program)
        # The first start on a new machine builds the toolkit's font and icon caches.
        cls.window = cls.desk.wait_window(TITLE, timeout=120)

    def drop(self, paths, at=None):
        """Drops paths on the window; returns the texts of the message boxes it showed, in
        order, each dismissed with its button as a person would."""
        boxes = []

        def answer_box():
            if not self.desk.windows(ERROR_TITLE):
                return None
            dialogs = xdesktop.find_dialogs("tabvert")
            if len(dialogs) != 1:
                return None
            boxes.append("\n".join(xdesktop.dialog_text(dialogs[0])))
            self.assertEqual(xdesktop.press_button(dialogs[0]), "OK")
            xdesktop.wait_until(lambda: not self.desk.windows(ERROR_TITLE), 10, "box to close")
            return None

        self.assertEqual(self.desk.drop_files(self.window, paths, at=at, on_pending=answer_box),
                         "finished")
        return boxes

    def test_1_window_as_started(self):
        self.assertEqual(self.desk.title(self.window), TITLE)
        state = self.window.get_full_property(self.desk.atom("_NET_WM_STATE"), 0)
        self.assertIn(self.desk.atom("_NET_WM_STATE_ABOVE"), list(state.value))
        # What the program asks of the window manager (Motif hints: flags, functions,
        # decorations): it may be moved, resized, minimized and closed, never maximized.
        hints = list(self.window.get_full_property(self.desk.atom("_MOTIF_WM_HINTS"), 0).value)
        resize, move, minimize, maximize, close = 2, 4, 8, 16, 32
        self.assertEqual(hints[1] & (resize | move | minimize | maximize | close),
                         resize | move | minimize | close)
        self.assertFalse(hints[2] & 64, "a maximize button is decorated")
        self.assertEqual(os.listdir(self.work), [])  # the command-line file name was ignored
        shot = os.path.join(self.shots, "window.png")
        self.desk.screenshot(self.window, shot)
        self.assertTrue(os.path.getsize(shot) > 0)
        self.assertTrue(subprocess.run(["fc-list", ":lang=zh"], capture_output=True,
                                       text=True).stdout.strip(), "no Chinese font installed")

    def test_2_drop_converts_opens_and_reports_each_failure(self):
        good = self.write("good.csv", b"a,b\r\nc,\"d\r\ne\"\r\n")
        odd = self.write('odd "name" $HOME.csv', b"x\ny\n")
        bad = self.write("bad.csv", b"\"open quote\r\n")
        folder = self.path("folder.csv")
        os.mkdir(folder)
        missing = self.path("missing.csv")
        boxes = self.drop([good, missing, odd, folder, bad])
        self.assertEqual(boxes, [
            "无法转换文件：" + missing + "\n"
            "@ CSysFile::Open - error open file\n"
            "  file name  = " + missing + "\n"
            "  sys error  = 2\n"
            "  error desc = No such file or directory",
            "无法转换文件：" + folder + "\n"
            "@ CSysFile::Open - error open file\n"
            "  file name  = " + folder + "\n"
            "  sys error  = 21\n"
            "  error desc = Is a directory",
            "无法转换文件：" + bad + "\n"
            "@ CCsvParser::GetNextRow - the last qouted field is not closed correctly\n"
            "  content = open quote\r\n\n"
            "  row  = 1\n"
            "  line = 1",
        ])
        self.assertEqual(sorted(os.listdir(self.work)), sorted([
            "good.csv", "good.xls", 'odd "name" $HOME.csv', 'odd "name" $HOME.xls', "bad.csv",
            "folder.csv"]))
        with open(self.path("good.xls"), "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"\x09\x00\x04\x00\x02\x00\x10\x00"))
        self.assertIn(b"\x04\x00\x0c\x00\x01\x00\x01\x00\x00\x00\x00\x04d\r\ne", data)
        self.assertEqual(self.opener.calls(2), [[os.fsencode(self.path("good.xls"))],
                                                [os.fsencode(self.path('odd "name" $HOME.xls'))]])

    def test_3_drop_anywhere_on_the_window(self):
        x, y, w, h = self.desk.geometry(self.window)
        # UTF-8 text: the window writes it in code page 936 (0x03A8), named right after BOF.
        corner = self.write("corner.csv", "名称,1\r\n".encode())
        self.assertEqual(self.drop([corner], at=(x + 5, y + 5)), [])
        with open(self.path("corner.xls"), "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"\x09\x00\x04\x00\x02\x00\x10\x00"
                                        b"\x42\x00\x02\x00\xa8\x03"), data[:16])
        self.assertIn("名称".encode("gbk"), data)

    def test_4_instruction_stays_centred(self):
        # The ink of the text is not quite symmetric (the full stop keeps the right half of its
        # cell blank), so the test checks that the text's offset from the middle of the window is
        # small and the same at every size.
        offsets = set()
        for width, height in ((400, 300), (700, 450), (330, 520)):
            self.desk.resize(self.window, width, height)
            xdesktop.wait_until(lambda: self.desk.geometry(self.window)[2:] == (width, height),
                                10, "resize")
            time.sleep(0.5)  # let the toolkit lay out and paint
            shot = os.path.join(self.shots, "window-%dx%d.png" % (width, height))
            self.desk.screenshot(self.window, shot)
            box = subprocess.run(["convert", shot, "-fuzz", "10%", "-format", "%@", "info:"],
                                 capture_output=True, text=True, check=True).stdout
            size, left, top = box.replace("+", " ").split()
            text_w, text_h = (int(v) for v in size.split("x"))
            self.assertGreater(text_w, 120, "the instruction is not drawn")
            dx = 2 * int(left) + text_w - width
            dy = 2 * int(top) + text_h - height
            self.assertLessEqual(abs(dx), 20, (box, width))
            self.assertLessEqual(abs(dy), 4, (box, height))
            offsets.add((dx // 2, dy // 2))
        self.assertEqual(len(offsets), 1, offsets)

    def test_5_an_input_and_its_output_name_dropped_together(self):
        csv_path = self.write("r.csv", b"new,cells\r\n")
        xls_path = self.write("r.xls", b"the user's own sheet")
        boxes = self.drop([csv_path, xls_path])
        self.assertEqual(boxes, ["无法转换文件：" + csv_path + "\n@ 无法打开结果文件：" + xls_path])
        with open(xls_path, "rb") as f:
            self.assertEqual(f.read(), b"the user's own sheet")
        self.assertTrue(os.path.exists(self.path("r.xls.xls")))

    def test_6_long_message_is_cut_in_the_box(self):
        # A bad quote after a 60 KB field: the message quotes the field.
        field = "y" * 60000
        long_csv = self.write("long.csv", b'"' + field.encode() + b'"x,b\r\n')
        boxes = self.drop([long_csv])
        self.assertEqual(len(boxes), 1)
        start = ("无法转换文件：" + long_csv + "\n"
                 "@ CCsvParser::GetNextRow - delimiter or line end mark not follow by end of "
                 "qouter\n"
                 "  char    = x (0x78)\n"
                 "  expect  = ,\n"
                 "  content = ")
        self.assertEqual(boxes[0], (start + field)[:2000] + "…")

    def test_9_closing_the_window_ends_the_program(self):
        self.desk.close_window(self.window)
        self.assertEqual(self.program.wait(15), 0)


if __name__ == "__main__":
    TABVERT = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 2 and sys.argv[1] == "--shots":
        SHOTS = os.path.abspath(sys.argv[2])
        del sys.argv[1:3]
    unittest.main()

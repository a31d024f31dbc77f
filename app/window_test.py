"""The window as a person uses it, on a private X server with a window manager: files dropped on
it through real drag and drop are converted beside themselves and opened, each failing file gets
a message box of its own that is read and dismissed, the instruction stays centred when the window
is resized, the window answers and shows which file it converts while it works, a drop during the
work is converted after it, and closing the window during the work ends the program without
leaving a partial sheet.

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

    def drop(self, paths, outputs=(), boxes=0, at=None):
        """Drops paths on the window, which takes them at once, and waits for the work (see
        finish_work)."""
        self.assertEqual(self.desk.drop_files(self.window, paths, at=at), "finished")
        return self.finish_work(outputs, boxes)

    def finish_work(self, outputs=(), boxes=0):
        """Answers each message box as a person would, and returns the boxes' texts in order once
        the outputs exist, as many boxes have come and the window shows no work any more."""
        texts = []

        def done():
            text = self.answer_box()
            if text is not None:
                texts.append(text)
                return False
            if len(texts) < boxes or not all(os.path.exists(o) for o in outputs):
                return False
            # Asked of the window itself: a box that follows the last one shows by the time it
            # answers.
            return self.work_shown() == ([], []) and not xdesktop.find_dialogs("tabvert")

        xdesktop.wait_until(done, 300, "the drop's work (boxes seen: %r)" % texts)
        return texts

    def answer_box(self):
        """Reads the message box that shows and presses its button; returns its text, or None
        when no box shows."""
        dialogs = xdesktop.find_dialogs("tabvert")
        shown = [w.id for w in self.desk.windows(ERROR_TITLE)]
        if len(dialogs) != 1 or len(shown) != 1:
            return None
        text = "\n".join(xdesktop.dialog_text(dialogs[0]))
        self.assertEqual(xdesktop.press_button(dialogs[0]), "OK")
        xdesktop.wait_until(lambda: shown[0] not in [w.id for w in self.desk.windows(ERROR_TITLE)],
                            10, "box to close")
        return text

    def work_shown(self):
        """What the window shows of its work: the texts beside the instruction and the values of
        the progress bars."""
        frame = xdesktop.find_frame("tabvert")
        texts = [t for t in xdesktop.shown_texts(frame) if t != INSTRUCTION]
        return texts, xdesktop.shown_values(frame, "progress bar")

    def instruction_extents(self):
        return xdesktop.extents(xdesktop.label(xdesktop.find_frame("tabvert"), INSTRUCTION))

    def wait_working(self, line):
        """Waits until the window shows the line and a bar; returns the bar's value."""
        def shown():
            texts, bars = self.work_shown()
            return texts == [line] and len(bars) == 1 and bars
        return xdesktop.wait_until(shown, 120, line)[0]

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
        boxes = self.drop([good, missing, odd, folder, bad], boxes=3,
                          outputs=[self.path("good.xls"), self.path('odd "name" $HOME.xls')])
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
        self.assertEqual(self.drop([corner], outputs=[self.path("corner.xls")], at=(x + 5, y + 5)),
                         [])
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
        boxes = self.drop([csv_path, xls_path], boxes=1, outputs=[self.path("r.xls.xls")])
        self.assertEqual(boxes, ["无法转换文件：" + csv_path + "\n@ 无法打开结果文件：" + xls_path])
        with open(xls_path, "rb") as f:
            self.assertEqual(f.read(), b"the user's own sheet")
        self.assertTrue(os.path.exists(self.path("r.xls.xls")))

    def test_6_long_message_is_cut_in_the_box(self):
        # A bad quote after a 60 KB field: the message quotes the field.
        field = "y" * 60000
        long_csv = self.write("long.csv", b'"' + field.encode() + b'"x,b\r\n')
        boxes = self.drop([long_csv], boxes=1)
        self.assertEqual(len(boxes), 1)
        start = ("无法转换文件：" + long_csv + "\n"
                 "@ CCsvParser::GetNextRow - delimiter or line end mark not follow by end of "
                 "qouter\n"
                 "  char    = x (0x78)\n"
                 "  expect  = ,\n"
                 "  content = ")
        self.assertEqual(boxes[0], (start + field)[:2000] + "…")

    def test_7_the_window_answers_while_it_converts(self):
        idle = self.instruction_extents()
        long_csv = self.write_long("long.csv")
        bad = self.write("bad.csv", b"\"open quote\r\n")
        queued = self.write("queued.csv", b"queued\r\n")
        queued_bad = self.write("queued bad.csv", b"\"open quote\r\n")
        opened = len(self.opener.calls(0, timeout=0))
        self.assertEqual(self.desk.drop_files(self.window, [long_csv, bad]), "finished")
        # Through the accessibility bus, while the first file is read: the window says which
        # file it converts, its bar moves, and the instruction stays where it was.
        first = self.wait_working("正在转换 1/2：long.csv")
        xdesktop.wait_until(lambda: self.wait_working("正在转换 1/2：long.csv") > first, 120,
                            "the bar to move")
        self.assertEqual(self.instruction_extents(), idle)
        self.desk.screenshot(self.window, os.path.join(self.shots, "window-working.png"))
        # A drop meanwhile is converted after the files before it: its failure comes second.
        self.assertEqual(self.desk.drop_files(self.window, [queued, queued_bad]), "finished")
        self.assertFalse(os.path.exists(self.path("long.xls")))
        boxes = self.finish_work(outputs=[self.path("long.xls"), self.path("queued.xls")],
                                 boxes=2)
        self.assertEqual([box.split("\n")[0] for box in boxes],
                         ["无法转换文件：" + bad, "无法转换文件：" + queued_bad])
        self.assertEqual(sorted(self.opener.calls(opened + 2)[opened:]),
                         [[os.fsencode(self.path("long.xls"))],
                          [os.fsencode(self.path("queued.xls"))]])
        # Gone with the work: the line and the bar.
        self.assertEqual(self.work_shown(), ([], []))
        self.assertEqual(self.instruction_extents(), idle)
        self.keep_long_sheet(self.path("long.xls"))

if __name__ == "__main__":
    TABVERT = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 2 and sys.argv[1] == "--shots":
        SHOTS = os.path.abspath(sys.argv[2])
        del sys.argv[1:3]
    unittest.main()

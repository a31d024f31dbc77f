"""What the window tests share: the files a test writes into its work folder (a long one among
them, to watch the window at work), closing the window during the work, and stopping the program
under test when the tests end. A test class sets `work` (a folder), `desk` (an xdesktop.Desktop),
`window` and `program` (a Popen) in its set-up, and has wait_working(line), which waits until the
window shows that line of its work."""

import os


class WindowCase:
    @classmethod
    def stop_program(cls):
        if cls.program.poll() is None:
            cls.program.kill()
            cls.program.wait()

    def path(self, name):
        return os.path.join(self.work, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    # The long file: 1.2 GB, of which the file system keeps some 80 MB.
    LONG_ROWS = 20000
    LONG_ROW_BYTES = 61440

    def write_long(self, name):
        """A file that takes seconds to convert: rows of one field of zero bytes each (an empty
        cell), which the file system keeps as holes, so that it takes next to no room."""
        with open(self.path(name), "wb") as f:
            for row in range(1, self.LONG_ROWS + 1):
                f.seek(row * self.LONG_ROW_BYTES - 1)
                f.write(b"\n")
        return self.path(name)

    long_sheet = None  # the long file's sheet, once a test has converted it whole

    def keep_long_sheet(self, path):
        with open(path, "rb") as f:
            WindowCase.long_sheet = f.read()

    def test_9_closing_the_window_during_work_ends_the_program(self):
        long_csv = self.write_long("closed.csv")
        old = self.write("closed.xls", b"the user's old sheet")
        self.write("next.csv", b"next\r\n")
        self.assertEqual(self.desk.drop_files(self.window, [long_csv, self.path("next.csv")]),
                         "finished")
        self.wait_working("正在转换 1/2：closed.csv")
        self.desk.close_window(self.window)
        self.assertEqual(self.program.wait(60), 0)
        # The file being converted is abandoned with its temporary file (or, were its sheet
        # complete, saved whole), and no other file is converted.
        with open(old, "rb") as f:
            self.assertIn(f.read(), (b"the user's old sheet", self.long_sheet))
        self.assertEqual(sorted(n for n in os.listdir(self.work) if n.startswith(("closed", "next"))),
                         ["closed.csv", "closed.xls", "next.csv"])

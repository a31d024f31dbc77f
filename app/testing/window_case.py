"""What the window tests share: the files a test writes into its work folder, and stopping the
program under test when the tests end. A test class sets `work` (a folder) and `program` (a
Popen) in its set-up."""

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

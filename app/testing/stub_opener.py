"""Stand-ins for the desktop's opener that only record how they were called, for tests of the
window and the command-line converter, so that nothing is really opened: on Linux an xdg-open
put first on PATH; under Wine a program registered for .xls files."""

import os
import subprocess
import time

SCRIPT = """#!/bin/sh
# Records each call: the argument count, then every argument, each followed by a NUL byte. Calls
# that run at once take turns, so that their records never mix.
exec 9>> "$OPENER_LOG"
flock 9
{ printf 'argc=%d\\0' "$#"; for a in "$@"; do printf '%s\\0' "$a"; done; } >&9
"""


class StubOpener:
    def __init__(self, folder):
        self.bin = os.path.join(folder, "bin")
        os.makedirs(self.bin, exist_ok=True)
        path = os.path.join(self.bin, "xdg-open")
        with open(path, "w") as f:
            f.write(SCRIPT)
        os.chmod(path, 0o755)
        self.log = os.path.join(folder, "opener.log")

    def environment(self, base=None):
        """An environment in which the stub is the opener found first."""
        env = dict(os.environ if base is None else base)
        env["PATH"] = self.bin + os.pathsep + env.get("PATH", "")
        env["OPENER_LOG"] = self.log
        return env

    def calls(self, expected, timeout=10):
        """The argument lists of the calls so far, as bytes, after waiting up to timeout seconds
        for the expected number of calls (the opener is started and not waited for)."""
        deadline = time.monotonic() + timeout
        while True:
            calls = []
            if os.path.exists(self.log):
                with open(self.log, "rb") as f:
                    items = f.read().split(b"\0")[:-1]
                while items:
                    argc = int(items.pop(0)[len(b"argc="):])
                    calls.append(items[:argc])
                    items = items[argc:]
            if len(calls) >= expected or time.monotonic() > deadline:
                return calls
            time.sleep(0.05)


class RegisteredOpener:
    """The opener of a Windows program under Wine, seen the way Windows opens a file: a file type
    for .xls registered in the Wine prefix (HKCU\\Software\\Classes) whose open command is the
    recorder ruvo_port_opener_stub.exe, which appends its whole command line, in UTF-8 and ended
    by a NUL byte, to the file OPENER_LOG names. A result opened by the program thus goes all the
    way: the system's rundll32, the shell's ShellExec_RunDLL, the registered program.

    wine runs a Windows program in the prefix (a list: the loader and whatever precedes the
    program), in the environment env; windows_path gives the Windows name of a path of this
    system; log is the file the recorder writes (None where only the type is registered)."""

    TYPE = "Tabvert.TestSheet"
    # Windows' place for a user's own file types, which its shell reads over the machine's.
    # Wine's shell (8.0) reads the machine's alone, HKEY_CLASSES_ROOT, which does not show the
    # user's: there the type goes into the machine's too.
    USER_CLASSES = r"HKCU\Software\Classes"
    MACHINE_CLASSES = r"HKLM\Software\Classes"

    def __init__(self, wine, env, recorder, windows_path, log=None):
        self.wine, self.env, self.log = wine, env, log
        self.recorder = windows_path(recorder)
        self.log_name = windows_path(log) if log else None

    def command(self, path):
        """The command line the registered program gets for the Windows path path."""
        return '"%s" "%s"' % (self.recorder, path)

    def register(self):
        self.register_in(self.USER_CLASSES)
        shown = self.reg("query", r"HKCR\.xls", "/ve", check=False)
        if self.TYPE not in shown:
            self.register_in(self.MACHINE_CLASSES)

    def register_in(self, classes):
        self.reg("add", classes + r"\.xls", "/ve", "/d", self.TYPE, "/f")
        self.reg("add", classes + "\\" + self.TYPE + r"\shell\open\command", "/ve", "/d",
                 self.command("%1"), "/f")

    def unregister(self):
        for classes in (self.USER_CLASSES, self.MACHINE_CLASSES):
            shown = self.reg("query", classes + r"\.xls", "/ve", check=False)
            if self.TYPE in shown:
                for key in (r"\.xls", "\\" + self.TYPE):
                    self.reg("delete", classes + key, "/f")

    def reg(self, *args, check=True):
        """Runs Wine's reg with args; what it printed."""
        done = subprocess.run([*self.wine, "reg", *args], env=self.env, check=check,
                              capture_output=True, timeout=120)
        return done.stdout.decode(errors="replace")

    def environment(self, base=None):
        """base (else this process's environment) with OPENER_LOG set, which every program the
        program under test starts inherits."""
        return dict(os.environ if base is None else base, OPENER_LOG=self.log_name)

    def calls(self, expected, timeout=10):
        """The command lines recorded so far, after waiting up to timeout seconds for the
        expected number (the opener is started and not waited for)."""
        deadline = time.monotonic() + timeout
        while True:
            calls = []
            if os.path.exists(self.log):
                with open(self.log, "rb") as f:
                    calls = [c.decode() for c in f.read().split(b"\0")[:-1]]
            if len(calls) >= expected or time.monotonic() > deadline:
                return calls
            time.sleep(0.05)

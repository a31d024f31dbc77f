"""A stand-in for the desktop's opener (xdg-open) that only records how it was called, for tests
of the window and the command-line converter: put its folder first on PATH and nothing is
really opened."""

import os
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

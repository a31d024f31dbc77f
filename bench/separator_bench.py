#!/usr/bin/python3
"""Times tabvert-convert on the same rows written four ways: with commas in UTF-8, with semicolons
in UTF-8 (as spreadsheet programs save CSV where the comma is the decimal mark), and as UTF-16
text with tabs, little- and big-endian (a spreadsheet program's "Unicode text"). Each is told
from its own text (the separator from its first rows, UTF-16 from its byte-order mark), and
checks the targets: each within 1.5 x the time of the comma file of the same text, and peak
memory within 0.12 x the comma file's size. The processor time of both threads is shown beside
the wall time: on a machine shared with other work it tells the work done more steadily.

The rows are those of convert_bench.py, after a row that names the columns (the files that
spreadsheet programs save start with one; a first row with a comma between two fields would make
any file a comma file). Two texts: ASCII, and Chinese written in code page 936. The sheets of the
four ways must be the same (but for the code page record: UTF-16 text, like UTF-8 with the
byte-order mark, names one even when it is ASCII). Each round converts every file once, in turn,
after `sync`; the figures are the medians over the rounds. The load average is printed before
and after: the machine may be shared.

Usage: bench/separator_bench.py PATH-TO-tabvert-convert [--runs N] [--size-mb M] [--keep DIR]

Needs GNU time (/usr/bin/time) for the memory figures. Not part of the test suite.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

from convert_bench import MEMORY_TARGET, generate, load, run, verdict

TIME_TARGET = 1.5  # each way / the comma file of the same text

WAYS = {  # separator, encoding, extension
    "comma": (",", "utf-8", ".csv"),
    "semicolon": (";", "utf-8", ".csv"),
    "utf16le": ("\t", "utf-16-le", ".txt"),
    "utf16be": ("\t", "utf-16-be", ".txt"),
}


def without_code_page(sheet):
    """The sheet's bytes without its CODEPAGE record, which follows BOF."""
    return sheet[:8] + sheet[14:] if sheet[8:10] == b"\x42\x00" else sheet


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("convert")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--size-mb", type=int, default=60)
    ap.add_argument("--keep")
    args = ap.parse_args()

    work = args.keep or tempfile.mkdtemp(prefix="tabvert-separator-bench-")
    os.makedirs(work, exist_ok=True)
    files = {}
    for text in ("ascii", "chinese"):
        for way, (separator, encoding, extension) in WAYS.items():
            path = os.path.join(work, "%s-%s%s" % (text, way, extension))
            size, rows = generate(path, args.size_mb, text, separator=separator,
                                  encoding=encoding, header=True)
            files[text, way] = (path, size)
            print("%-8s %-10s %.1f MB, %d rows" % (text, way, size / 1e6, rows))

    convert = os.path.abspath(args.convert)
    times = {key: [] for key in files}
    cpu = {key: [] for key in files}
    peaks = {key: 0 for key in files}
    print("load average before: %s" % load())
    for _ in range(args.runs):
        os.sync()
        for key, (path, _) in files.items():
            t, peak, c = run([convert, path], work, os.path.splitext(path)[0] + ".xls")
            times[key].append(t)
            cpu[key].append(c)
            peaks[key] = max(peaks[key], peak)
    print("load average after:  %s" % load())

    met = True
    for text in ("ascii", "chinese"):
        sheets = {}
        for way in WAYS:
            with open(os.path.splitext(files[text, way][0])[0] + ".xls", "rb") as f:
                sheets[way] = f.read()
        same = len({without_code_page(sheet) for sheet in sheets.values()}) == 1
        met = met and same
        print("%-8s the four sheets are the same: %s" % (text, "yes" if same else "NO"))
        comma = statistics.median(times[text, "comma"])
        comma_cpu = statistics.median(cpu[text, "comma"])
        comma_size = files[text, "comma"][1]
        for way in WAYS:
            t = statistics.median(times[text, way])
            c = statistics.median(cpu[text, way])
            memory = peaks[text, way] / comma_size
            ok = (way == "comma" or t / comma <= TIME_TARGET) and memory <= MEMORY_TARGET
            met = met and ok
            print("%-8s %-10s %6.3f s, %5.2f x the comma file (target <= %g x); processor %6.3f s, "
                  "%5.2f x; peak %5.1f MB, %.3f x the comma file's size (target <= %g x): %s"
                  % (text, way, t, t / comma, TIME_TARGET, c, c / comma_cpu,
                     peaks[text, way] / 1e6, memory, MEMORY_TARGET, verdict(ok)))
    print("all targets: %s" % verdict(met))
    if not args.keep:
        shutil.rmtree(work)
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Times tabvert-convert on three generated CSV files of about 60 MB beside `cp` of the same files,
in the same run, and checks the targets: a new output within 4 x the time of cp for every file,
and peak memory within 0.12 x the input.

The three files have the same layout and differ in their text: ASCII; Chinese text in UTF-8,
which is written in code page 936 (read, scanned and transcoded); and "mixed", Chinese with "Zoë",
UTF-8 that no code page holds, so its bytes are kept. Each round runs, for each file in turn, cp
and then tabvert-convert, so that a busy spell of the machine falls on both; the figures are the
medians over the rounds, and a ratio is the median time of tabvert-convert over that of cp. Each
round starts once what was written before it is on the disk (sync), so that writing back the
generated files and earlier outputs falls on no timed run. The load average is printed before and
after: the machine may be shared.

With --replace, new outputs are timed beside replaced ones (a replacement flushes the new file to
the disk first); with --others, Python csv + xlwt and Gnumeric's ssconvert on the mixed file, when
they are installed (apt-get install python3-xlwt gnumeric).

Usage: bench/convert_bench.py PATH-TO-tabvert-convert [--runs N] [--size-mb M] [--keep DIR]
                              [--replace] [--others]

A fourth file, of empty quoted fields only (65,536 rows of 256, about 50 MB), is converted once for
its peak memory, which has the same target: fields without bytes take room too.

The sheet has at most 65,536 rows, the format's limit, so a 60 MB file has long rows (72 fields).
Needs GNU time (/usr/bin/time) for the memory figures. Not part of the test suite.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

XLWT_CONVERTER = r"""
import csv, sys, xlwt
book = xlwt.Workbook(encoding="utf-8")
sheet = book.add_sheet("Sheet1")
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    for r, row in enumerate(csv.reader(f)):
        for c, value in enumerate(row):
            sheet.write(r, c, value)
book.save(sys.argv[2])
"""

TIME_TARGET = 4.0     # tabvert-convert / cp, each file
MEMORY_TARGET = 0.12  # peak resident memory / input size

# The texts of the generated files: words, the text around a quoted word, and the two lines of a
# field that spans lines. "mixed" is UTF-8 that no code page holds (Chinese with "Zoë"), so its
# bytes are copied as they are; "ascii" is the same file in ASCII, and "chinese" is Chinese text
# that goes into code page 936.
TEXTS = {
    "ascii": (["alpha", "beta", "gamma", "delta", "data", "Zoe", "north", "south", "x", ""],
              "say", "line one", "line two"),
    "chinese": (["数据", "北京市", "上海", "产品名称", "价格说明", "销售额", "东", "南方地区", "无", ""],
                "他说", "第一行", "第二行"),
    "mixed": (["alpha", "beta", "gamma", "delta", "数据", "Zoë", "north", "south", "x", ""],
              "say", "line one", "line two"),
}


def generate(path, size_mb, text, columns=72, seed=1, separator=",", encoding="utf-8",
             header=False):
    """Writes the file and returns its size and rows. The rows are the same, for size_mb of UTF-8
    with commas, whatever the separator and the encoding (UTF-16 files get the byte-order mark);
    with header, the first row names the columns."""
    rng = random.Random(seed)
    words, say, line_one, line_two = TEXTS[text]
    target = size_mb * 1000 * 1000
    measured = written = rows = 0
    with open(path, "wb") as f:
        if encoding == "utf-16-le":
            written += f.write(b"\xff\xfe")
        elif encoding == "utf-16-be":
            written += f.write(b"\xfe\xff")
        if header:
            line = separator.join("column %d" % c for c in range(columns)) + "\r\n"
            measured += len(line.encode("utf-8"))
            written += f.write(line.encode(encoding))
            rows += 1
        while measured < target and rows < 65536:
            fields = []
            for c in range(columns):
                kind = (c + rows) % 6
                if kind == 0:
                    fields.append(str(rng.randrange(10**9)))
                elif kind == 1:
                    fields.append(rng.choice(words) + str(rng.randrange(1000)))
                elif kind == 2:
                    fields.append('"%s, %s"' % (rng.choice(words), rng.choice(words)))
                elif kind == 3:
                    fields.append('"%s ""%s"""' % (say, rng.choice(words)))
                elif kind == 4:
                    fields.append("" if rng.random() < 0.3 else "%.3f" % rng.uniform(-1e4, 1e4))
                else:
                    fields.append('"%s\r\n%s %d"' % (line_one, line_two, rng.randrange(100)))
            line = ",".join(fields) + "\r\n"
            measured += len(line.encode("utf-8"))
            written += f.write((line if separator == "," else separator.join(fields) + "\r\n")
                               .encode(encoding))
            rows += 1
    return written, rows


def generate_empty(path, columns=256, rows=65536):
    line = (",".join(['""'] * columns) + "\r\n").encode("ascii")
    with open(path, "wb") as f:
        for _ in range(rows):
            f.write(line)
    return len(line) * rows


def run(command, scratch, output=None, replace=False):
    """Wall time in seconds, peak resident memory in bytes and processor time in seconds (user and
    system, all threads) of one run of command. output, when given, is removed first (a new
    output), or with replace set made an older file to replace. GNU time reads the peak: a child
    forked from this interpreter would start with its memory counted."""
    if output is not None:
        if replace:
            with open(output, "wb") as f:
                f.write(b"an older output")
        elif os.path.exists(output):
            os.remove(output)
    report = os.path.join(scratch, "time.out")
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%M %U %S", *command],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (command[0], done.returncode,
                                                   done.stderr.decode(errors="replace")))
    with open(report) as f:
        peak_kb, user, system = f.read().split()[-3:]
    return elapsed, int(peak_kb) * 1024, float(user) + float(system)


def verdict(met):
    return "met" if met else "MISSED"


def load():
    return "%.2f %.2f %.2f" % os.getloadavg()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("convert")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--size-mb", type=int, default=60)
    ap.add_argument("--keep")
    ap.add_argument("--replace", action="store_true")
    ap.add_argument("--others", action="store_true")
    args = ap.parse_args()

    work = args.keep or tempfile.mkdtemp(prefix="tabvert-bench-")
    os.makedirs(work, exist_ok=True)
    files = {}
    for text in TEXTS:
        path = os.path.join(work, text + ".csv")
        size, rows = generate(path, args.size_mb, text)
        with open(path, "rb") as f:
            share = sum(b >= 0x80 for b in f.read()) / size
        files[text] = (path, size)
        print("%-8s %.1f MB, %d rows, %.0f %% of the bytes beyond ASCII"
              % (text, size / 1e6, rows, 100 * share))

    convert = os.path.abspath(args.convert)
    copy = os.path.join(work, "copy.csv")
    kinds = ["cp", "new"] + (["replaced"] if args.replace else [])
    times = {(text, kind): [] for text in files for kind in kinds}
    peaks = {text: 0 for text in files}
    print("load average before: %s" % load())
    for _ in range(args.runs):
        # The files just written, and the outputs of the round before, go to the disk first, so
        # that their writing back does not fall on a timed run.
        os.sync()
        for text, (path, _) in files.items():
            times[text, "cp"].append(run(["cp", path, copy], work, copy)[0])
            output = path[:-4] + ".xls"
            for kind in kinds[1:]:
                t, peak, _ = run([convert, path], work, output, replace=kind == "replaced")
                times[text, kind].append(t)
                peaks[text] = max(peaks[text], peak)
    print("load average after:  %s" % load())

    print("%-8s %9s %9s %9s %10s %11s" % ("file", "cp s", "new s", "new/cp", "peak MB",
                                          "peak/input"))
    met = True
    for text, (_, size) in files.items():
        cp = statistics.median(times[text, "cp"])
        new = statistics.median(times[text, "new"])
        memory = peaks[text] / size
        met = met and new / cp <= TIME_TARGET and memory <= MEMORY_TARGET
        print("%-8s %9.3f %9.3f %8.2fx %10.1f %10.3fx" % (text, cp, new, new / cp,
                                                         peaks[text] / 1e6, memory))
    for text in files:
        ratio = statistics.median(times[text, "new"]) / statistics.median(times[text, "cp"])
        memory = peaks[text] / files[text][1]
        print("%-8s new output / cp: %5.2f x (target <= %g x: %s); peak memory / input: %.3f x "
              "(target <= %g x: %s)" % (text, ratio, TIME_TARGET, verdict(ratio <= TIME_TARGET),
                                        memory, MEMORY_TARGET, verdict(memory <= MEMORY_TARGET)))
    if args.replace:
        for text in files:
            print("%-8s replaced output / cp: %5.2f x (flushed to the disk; no target)"
                  % (text, statistics.median(times[text, "replaced"])
                     / statistics.median(times[text, "cp"])))
    empty = os.path.join(work, "empty.csv")
    size = generate_empty(empty)
    memory = run([convert, empty], work, empty[:-4] + ".xls")[1] / size
    met = met and memory <= MEMORY_TARGET
    print("empty    %.1f MB of empty fields: peak memory / input: %.3f x (target <= %g x: %s)"
          % (size / 1e6, memory, MEMORY_TARGET, verdict(memory <= MEMORY_TARGET)))
    print("all targets: %s" % verdict(met))

    if args.others:
        path, size = files["mixed"]
        others = []
        try:
            import xlwt  # noqa: F401
            others.append(("python csv+xlwt", [sys.executable, "-c", XLWT_CONVERTER, path,
                                               os.path.join(work, "xlwt.xls")]))
        except ImportError:
            print("python csv+xlwt: not installed (python3-xlwt)")
        if shutil.which("ssconvert"):
            others.append(("ssconvert", ["ssconvert", "--export-type=Gnumeric_Excel:excel_biff7",
                                         path, os.path.join(work, "ssconvert.xls")]))
        else:
            print("ssconvert: not installed (gnumeric)")
        ours = statistics.median(times["mixed", "new"])
        for name, command in others:
            t = statistics.median(run(command, work)[0] for _ in range(max(1, min(args.runs, 3))))
            print("%s on the mixed file: %.3f s, %.1f x tabvert-convert" % (name, t, t / ours))

    if not args.keep:
        shutil.rmtree(work)
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())

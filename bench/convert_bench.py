#!/usr/bin/python3
"""Times tabvert-convert on a generated CSV of about 60 MB with mixed quoting, beside `cp` of the
same file and, when they are installed, Python csv + xlwt and Gnumeric's ssconvert. Prints the
median wall time of several runs and the peak resident memory of each tool, for tabvert-convert
both writing a new output and replacing an existing one (which flushes the new file to the disk
first), and checks the targets: a new output within 8 x the time of cp, memory within 4 x the
input.

Then times two more files of the same size and layout: one in ASCII, and one of Chinese text in
UTF-8, which is written in code page 936 (read, transcoded, and read twice in all). Target: the
Chinese file within 2 x the time of the ASCII one.

Usage: bench/convert_bench.py PATH-TO-tabvert-convert [--runs N] [--size-mb M] [--keep DIR]

The sheet has at most 65,536 rows, the format's limit, so a 60 MB file has long rows (72 fields).
Needs GNU time (/usr/bin/time) for the memory figures. Not part of the test suite: it takes
minutes when the slower converters are installed (apt-get install python3-xlwt gnumeric).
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


# The texts of the generated files: words, the text around a quoted word, and the two lines of a
# field that spans lines. "mixed" is UTF-8 that no code page holds (Chinese with "Zoë"), so its
# bytes are copied as they are; "ascii" is the same file in ASCII, and "chinese" is Chinese text
# that goes into code page 936.
TEXTS = {
    "mixed": (["alpha", "beta", "gamma", "delta", "数据", "Zoë", "north", "south", "x", ""],
              "say", "line one", "line two"),
    "ascii": (["alpha", "beta", "gamma", "delta", "data", "Zoe", "north", "south", "x", ""],
              "say", "line one", "line two"),
    "chinese": (["数据", "北京市", "上海", "产品名称", "价格说明", "销售额", "东", "南方地区", "无", ""],
                "他说", "第一行", "第二行"),
}


def generate(path, size_mb, text="mixed", columns=72, seed=1):
    rng = random.Random(seed)
    words, say, line_one, line_two = TEXTS[text]
    target = size_mb * 1000 * 1000
    written = rows = 0
    with open(path, "wb") as f:
        while written < target and rows < 65536:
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
            line = (",".join(fields) + "\r\n").encode("utf-8")
            f.write(line)
            written += len(line)
            rows += 1
    return written, rows


def run(command, scratch):
    """Wall time in seconds and peak resident memory in bytes of one run of command. GNU time
    reads the peak: a child forked from this interpreter would start with its memory counted."""
    report = os.path.join(scratch, "time.out")
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%M", *command],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (command[0], done.returncode,
                                                   done.stderr.decode(errors="replace")))
    with open(report) as f:
        peak_kb = int(f.read().split()[-1])
    return elapsed, peak_kb * 1024


def measure(name, command, runs, scratch, output, replace=False):
    """Median time and peak memory of runs of command. Each run writes a new output, or with
    replace set replaces an existing one: a replacement flushes the new file to the disk before
    it takes the old one's name (and the directory after), which a new output does not need."""
    times, peaks = [], []
    for _ in range(runs):
        if replace:
            with open(output, "wb") as f:
                f.write(b"an older output")
        elif os.path.exists(output):
            os.remove(output)
        t, m = run(command, scratch)
        times.append(t)
        peaks.append(m)
    return name, statistics.median(times), max(peaks)


def verdict(met):
    return "met" if met else "MISSED"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("convert")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--size-mb", type=int, default=60)
    ap.add_argument("--keep")
    args = ap.parse_args()

    work = args.keep or tempfile.mkdtemp(prefix="tabvert-bench-")
    os.makedirs(work, exist_ok=True)
    csv_path = os.path.join(work, "bench.csv")
    size, rows = generate(csv_path, args.size_mb)
    print("input: %.1f MB, %d rows" % (size / 1e6, rows))
    texts = {}
    for text in ("ascii", "chinese"):
        path = os.path.join(work, text + ".csv")
        text_size, text_rows = generate(path, args.size_mb, text)
        with open(path, "rb") as f:
            share = sum(b >= 0x80 for b in f.read()) / text_size
        texts[text] = path
        print("%s input: %.1f MB, %d rows, %.0f %% of the bytes beyond ASCII"
              % (text, text_size / 1e6, text_rows, 100 * share))

    ours = os.path.join(work, "bench.xls")
    copy = os.path.join(work, "copy.csv")
    convert = [os.path.abspath(args.convert), csv_path]
    results = [measure("tabvert new", convert, args.runs, work, ours),
               measure("tabvert replace", convert, args.runs, work, ours, replace=True),
               measure("cp", ["cp", csv_path, copy], args.runs, work, copy)]
    others = []
    try:
        import xlwt  # noqa: F401
        others.append(("python csv+xlwt",
                       [sys.executable, "-c", XLWT_CONVERTER, csv_path,
                        os.path.join(work, "xlwt.xls")], os.path.join(work, "xlwt.xls")))
    except ImportError:
        print("python csv+xlwt: not installed (python3-xlwt)")
    if shutil.which("ssconvert"):
        others.append(("ssconvert", ["ssconvert", "--export-type=Gnumeric_Excel:excel_biff7",
                                     csv_path, os.path.join(work, "ssconvert.xls")],
                       os.path.join(work, "ssconvert.xls")))
    else:
        print("ssconvert: not installed (gnumeric)")
    for name, command, output in others:
        results.append(measure(name, command, max(1, min(args.runs, 3)), work, output))

    print("%-18s %12s %14s %12s" % ("tool", "median s", "peak MB", "peak/input"))
    for name, t, peak in results:
        print("%-18s %12.3f %14.1f %12.2f" % (name, t, peak / 1e6, peak / size))
    new, replaced, cp = results[0][1], results[1][1], results[2][1]
    peak = max(results[0][2], results[1][2]) / size
    print("new output / cp:      %5.1f x   (target <= 8 x: %s)" % (new / cp, verdict(new / cp <= 8)))
    print("replaced output / cp: %5.1f x   (flushed to the disk; no target)" % (replaced / cp))
    print("peak memory / input:  %5.2f x   (target <= 4 x: %s)" % (peak, verdict(peak <= 4)))
    for name, t, _ in results[3:]:
        print("%s / tabvert-convert: %.1f x" % (name, t / new))

    # Runs of the two files take turns, so that a busy spell of the machine falls on both.
    times = {text: [] for text in texts}
    for _ in range(args.runs):
        for text, path in texts.items():
            output = path[:-4] + ".xls"
            if os.path.exists(output):
                os.remove(output)
            times[text].append(run([os.path.abspath(args.convert), path], work)[0])
    timed = {text: statistics.median(t) for text, t in times.items()}
    ratio = timed["chinese"] / timed["ascii"]
    print("ASCII file:   %.3f s" % timed["ascii"])
    print("Chinese file: %.3f s   (%.2f x ASCII; target <= 2 x: %s)"
          % (timed["chinese"], ratio, verdict(ratio <= 2)))
    if not args.keep:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()

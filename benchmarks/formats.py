#!/usr/bin/python3
"""Times the compression and zip operations of the file library beside the
command-line tools on the same data: gzip, bzip2 and xz decompression (xz of a
single block, against xz -dc and xz -T0 -dc, and of the blocks xz -T0 writes)
and gzip compression of a file of mixed text and random bytes (256 MiB unless told),
xz decompression of 5,000 small streams each written by xz -T2, zip and unzip of
a folder of 2,000 files, unzip of 20,000 entries of under 1 KB (interleaved
folder by folder, and grouped by folder as zip writes a tree, the latter timed
as whole processes); then the peak
memory (resident, MiB) of the in-memory xz forms (xzDecompress and decompress,
which refuse it) and of the file form on a bomb of 300 MiB of zeros, in one
block and in the blocks xz -T0 writes, beside xz -dc and xz -T0 -dc on the
same bomb. Five runs each, alternating; prints each median and the median
ratio (ours / tool) per operation.
Usage: benchmarks/formats.py [--build FOLDER] [--size MIB] [--scratch FOLDER] [--only PATTERN]"""
import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
ROUNDS = 5
FILES = 2000
SMALL_FILES = 20000
STREAMS = 5000
BOMB_MIB = 300
# What the in-memory forms may peak at, whatever the input.
MEMORY_CEILING_MIB = 400


def mixed_file(path, size):
    """Text lines with runs of random bytes, as real data mixes them."""
    rng = random.Random(20240610)
    words = [b"sequence", b"protein", b"alignment", b"vector", b"primer", b"plasmid", b"enzyme", b"feature"]
    with open(path, "wb") as out:
        written = 0
        while written < size:
            text = b" ".join(rng.choice(words) for _ in range(4000)) + b"\n"
            noise = rng.randbytes(len(text) // 2)
            block = (text + noise)[: size - written]
            out.write(block)
            written += len(block)


def file_tree(root):
    rng = random.Random(7)
    for i in range(FILES):
        folder = os.path.join(root, "d%02d" % (i % 40))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%04d.txt" % i), "wb") as out:
            size = rng.randint(200, 60000)
            out.write((b"line of text %d\n" % i) * (size // 30) + rng.randbytes(size // 3))


def small_tree(root, grouped=False):
    """Many entries of under 1 KB: the cost of each entry, not of its bytes.
    Spread over 100 folders in turn, or with grouped 200 folders of 100 files
    each, which zip -r archives folder after folder."""
    rng = random.Random(11)
    for i in range(SMALL_FILES):
        folder = os.path.join(root, "d%03d" % (i // 100 if grouped else i % 100))
        os.makedirs(folder, exist_ok=True)
        size = rng.randint(40, 1000)
        with open(os.path.join(folder, "f%05d.txt" % i), "wb") as out:
            out.write(((b"small entry %d " % i) * 80)[: size // 2] + rng.randbytes(size - size // 2))


def many_streams(path):
    """Small streams, each written by xz -T2, so that each block states its sizes."""
    rng = random.Random(13)
    with open(path, "wb") as out:
        for i in range(STREAMS):
            data = (b"stream %d of many " % i) * rng.randint(5, 60) + rng.randbytes(rng.randint(10, 200))
            out.write(subprocess.run(["xz", "-T2", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout)


def bomb(path, threads):
    """BOMB_MIB of zeros, in one block or (threads) in the blocks xz -T0 writes."""
    zeros = bytes(1024 * 1024)
    with open(path, "wb") as out:
        xz = subprocess.Popen(["xz", "-T0" if threads else "-T1", "-c"], stdin=subprocess.PIPE, stdout=out)
        for _ in range(BOMB_MIB):
            xz.stdin.write(zeros)
        xz.stdin.close()
        if xz.wait() != 0:
            sys.exit("xz failed")


def peak(command, stdout=None, refused=False):
    """The peak resident memory of the command in MiB; with refused, it must
    fail (the in-memory forms refuse a bomb)."""
    with open(stdout, "wb") if stdout else open(os.devnull, "wb") as sink:
        process = subprocess.Popen(command, stdout=sink, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if (code != 0) != refused:
        sys.exit("%s: %s" % ("not refused" if refused else "failed", " ".join(command)))
    return usage.ru_maxrss / 1024


def timed(command, stdout=None, prepare=None, own_clock=False):
    """Wall time of the command; with own_clock, the time it printed last on
    standard error for its operation alone (our program's start-up, which the
    tools barely have, is not part of what is compared)."""
    if prepare:
        prepare()
    start = time.perf_counter()
    with open(stdout, "wb") if stdout else open(os.devnull, "wb") as sink:
        result = subprocess.run(command, stdout=sink, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command), result.stderr.decode(errors="replace")))
    if own_clock:
        return float(result.stderr.decode().strip().splitlines()[-1])
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(TOP, "build-bench"))
    parser.add_argument("--size", type=int, default=256, help="MiB of the test file")
    parser.add_argument("--scratch", default=None, help="where to put the test data (default: a temporary folder)")
    parser.add_argument("--only", default=None, help="run only the operations whose names match this expression")
    args = parser.parse_args()
    # Absolute: the runs change into the scratch folder.
    bench = os.path.join(os.path.abspath(args.build), "benchmarks", "formatBench")
    if not os.access(bench, os.X_OK):
        subprocess.run(["cmake", "-S", TOP, "-B", args.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DQS_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", args.build, "--target", "formatBench"], check=True,
                       stdout=subprocess.DEVNULL)
    for tool in ("gzip", "bzip2", "xz", "zip", "unzip"):
        if not shutil.which(tool):
            sys.exit("%s is not installed" % tool)

    work = tempfile.mkdtemp(prefix="qs-formats-", dir=args.scratch)
    try:
        data = os.path.join(work, "data")
        mixed_file(data, args.size * 1024 * 1024)
        for tool, suffix in (("gzip", "gz"), ("bzip2", "bz2"), ("xz", "xz")):
            timed([tool, "-kf", data])
            shutil.move(data + "." + suffix, os.path.join(work, "data." + suffix))
        # xz -T0 writes blocks that state their sizes, which decode in parallel;
        # plain xz writes one block.
        with open(data + "-blocks.xz", "wb") as blocks:
            subprocess.run(["xz", "-T0", "-c", data], stdout=blocks, check=True)
        tree = os.path.join(work, "tree")
        file_tree(tree)
        tree_zip = os.path.join(work, "tree-tool.zip")
        subprocess.run(["zip", "-qr", tree_zip, "tree"], cwd=work, check=True)
        small_tree(os.path.join(work, "small"))
        small_zip = os.path.join(work, "small-tool.zip")
        subprocess.run(["zip", "-qr", small_zip, "small"], cwd=work, check=True)
        small_tree(os.path.join(work, "grouped"), grouped=True)
        grouped_zip = os.path.join(work, "grouped-tool.zip")
        subprocess.run(["zip", "-qr", grouped_zip, "grouped"], cwd=work, check=True)
        many = os.path.join(work, "many.xz")
        many_streams(many)
        bomb_one = os.path.join(work, "bomb.xz")
        bomb(bomb_one, False)
        bomb_blocks = os.path.join(work, "bomb-blocks.xz")
        bomb(bomb_blocks, True)
        out = os.path.join(work, "out")

        def fresh_folder(path):
            return lambda: (shutil.rmtree(path, ignore_errors=True), os.makedirs(path))

        def no_file(path):
            return lambda: os.path.exists(path) and os.remove(path)

        operations = [
            ("gzip -dc", [bench, "gunzip", data + ".gz", out], None, ["gzip", "-dc", data + ".gz"], out, None),
            ("bzip2 -dc", [bench, "bunzip2", data + ".bz2", out], None, ["bzip2", "-dc", data + ".bz2"], out, None),
            ("xz -dc", [bench, "unxz", data + ".xz", out], None, ["xz", "-dc", data + ".xz"], out, None),
            ("xz -T0 -dc (one block)", [bench, "unxz", data + ".xz", out], None, ["xz", "-T0", "-dc", data + ".xz"],
             out, None),
            ("xz -T0 -dc (blocks)", [bench, "unxz", data + "-blocks.xz", out], None,
             ["xz", "-T0", "-dc", data + "-blocks.xz"], out, None),
            ("xz -dc (blocks)", [bench, "unxz", data + "-blocks.xz", out], None, ["xz", "-dc", data + "-blocks.xz"],
             out, None),
            ("xz -dc (5,000 streams)", [bench, "unxz", many, out], None, ["xz", "-dc", many], out, None),
            ("gzip -c", [bench, "gzip", data, out], None, ["gzip", "-c", data], out, None),
            ("zip -qr (2,000 files)", [bench, "zip", tree, out + ".zip"], no_file(out + ".zip"),
             ["zip", "-qr", out + ".zip", "tree"], None, no_file(out + ".zip")),
            ("unzip -q (2,000 files)", [bench, "unzip", tree_zip, out + "-ours"], fresh_folder(out + "-ours"),
             ["unzip", "-qo", tree_zip, "-d", out + "-tool"], None, fresh_folder(out + "-tool")),
            ("unzip -q (20,000 small)", [bench, "unzip", small_zip, out + "-ours"], fresh_folder(out + "-ours"),
             ["unzip", "-qo", small_zip, "-d", out + "-tool"], None, fresh_folder(out + "-tool")),
            ("unzip -q (20,000 grouped)", [bench, "unzip", grouped_zip, out + "-ours"], fresh_folder(out + "-ours"),
             ["unzip", "-qo", grouped_zip, "-d", out + "-tool"], None, fresh_folder(out + "-tool"), False),
            ("cp (chunked copier)", [bench, "copy", data, out], no_file(out), ["cp", data, out + "-cp"], None,
             no_file(out + "-cp")),
        ]
        print("%d MiB file, %d-file folder, %d small entries, %d runs each, seconds (median)"
              % (args.size, FILES, SMALL_FILES, ROUNDS))
        print("%-24s %9s %9s %7s" % ("operation", "ours", "tool", "ratio"))
        # An operation may end with False: ours timed as a whole process too.
        for name, ours, prepare_ours, tool, tool_out, prepare_tool, *own_clock in operations:
            if args.only and not re.search(args.only, name):
                continue
            ours_times, tool_times, ratios = [], [], []
            for _ in range(ROUNDS):
                a = timed(ours, prepare=prepare_ours, own_clock=own_clock[0] if own_clock else True)
                os.chdir(work)
                b = timed(tool, stdout=tool_out, prepare=prepare_tool)
                ours_times.append(a)
                tool_times.append(b)
                ratios.append(a / b)
            print("%-24s %9.3f %9.3f %7.3f" % (name, statistics.median(ours_times), statistics.median(tool_times),
                                              statistics.median(ratios)), flush=True)
        # Memory: ours refuses the bomb in memory (the result's limit is 256
        # MiB) and must stay under MEMORY_CEILING_MIB; the file form decodes
        # it whole, beside xz with the same threads.
        memory = [
            ("xzDecompress, one block", [bench, "unxz-memory", bomb_one, out], True, ["xz", "-dc", bomb_one]),
            ("decompress, one block", [bench, "decompress-memory", bomb_one, out], True, ["xz", "-dc", bomb_one]),
            ("xzDecompress, blocks", [bench, "unxz-memory", bomb_blocks, out], True, ["xz", "-T0", "-dc", bomb_blocks]),
            ("decompress, blocks", [bench, "decompress-memory", bomb_blocks, out], True,
             ["xz", "-T0", "-dc", bomb_blocks]),
            ("file form, blocks", [bench, "unxz", bomb_blocks, out], False, ["xz", "-T0", "-dc", bomb_blocks]),
        ]
        print("peak memory on %d MiB of zeros, MiB (median); the in-memory forms stay under %d"
              % (BOMB_MIB, MEMORY_CEILING_MIB))
        print("%-24s %9s %9s %7s" % ("operation", "ours", "tool", "ratio"))
        for name, ours, refused, tool in memory:
            if args.only and not re.search(args.only, name):
                continue
            ours_peaks, tool_peaks, ratios = [], [], []
            for _ in range(ROUNDS):
                a = peak(ours, refused=refused)
                b = peak(tool, stdout=out)
                ours_peaks.append(a)
                tool_peaks.append(b)
                ratios.append(a / b)
            print("%-24s %9.1f %9.1f %7.3f" % (name, statistics.median(ours_peaks), statistics.median(tool_peaks),
                                              statistics.median(ratios)), flush=True)
    finally:
        os.chdir(TOP)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

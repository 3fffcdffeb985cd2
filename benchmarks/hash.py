#!/usr/bin/python3
"""Times the file library's MD5 of a file against md5sum on the same file.

Writes a 1 GiB file of random bytes, then runs ours and md5sum side by side,
five rounds, checks that the digests agree and prints the median of the
per-round ratios (ours / md5sum; below 1 is faster). Both read the file from
the page cache after the first round. Usage: benchmarks/hash.py [--bench PATH]
[--where FOLDER] [--size BYTES]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROUNDS = 5


def timed(cmd, own_clock=False):
    """Wall time and standard output of the command; with own_clock, the time
    it printed last on standard error for its operation alone."""
    start = time.perf_counter()
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}: {result.stderr.decode(errors='replace')}")
    if own_clock:
        elapsed = float(result.stderr.decode().strip().splitlines()[-1])
    return elapsed, result.stdout.decode().split()[0]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    top = os.path.dirname(here)
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", default=os.path.join(top, "build-bench", "benchmarks", "hashBench"))
    parser.add_argument("--where", default=None, help="folder for the file (default: a temporary folder)")
    parser.add_argument("--size", type=int, default=1 << 30)
    args = parser.parse_args()
    if not os.path.exists(args.bench):
        subprocess.run(["cmake", "-S", top, "-B", os.path.join(top, "build-bench"), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DQS_BUILD_TESTS=OFF"], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", os.path.join(top, "build-bench"), "-j4", "--target", "hashBench"],
                       check=True, stdout=subprocess.DEVNULL)
    os.environ["QT_QPA_PLATFORM"] = "offscreen"
    work = tempfile.mkdtemp(prefix="qs-hash-bench-", dir=args.where)
    try:
        path = os.path.join(work, "data.bin")
        with open(path, "wb") as f:
            left = args.size
            while left > 0:
                chunk = min(left, 16 << 20)
                f.write(os.urandom(chunk))
                left -= chunk
        print(f"file: {args.size} bytes in {path}")
        ratios = []
        for r in range(ROUNDS):
            ours, our_digest = timed([args.bench, "md5", path], True)
            ref, ref_digest = timed(["md5sum", path])
            if our_digest != ref_digest:
                sys.exit(f"digests differ: {our_digest} against {ref_digest}")
            ratios.append(ours / ref)
            print(f"round {r + 1}: ours {ours:.3f} s, md5sum {ref:.3f} s, ratio {ours / ref:.2f}")
        print(f"median ratio HashTools::fileMd5 / md5sum: {statistics.median(ratios):.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

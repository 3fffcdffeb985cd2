#!/usr/bin/python3
"""Times the file library's tree operations against coreutils on one tree.

Builds a tree of 10,000 files of 0 to 64 KiB, three levels deep, then for each
operation runs ours and the reference tool side by side, five rounds, and
prints the median of the per-round ratios (ours / reference; below 1 is
faster). Usage: benchmarks/file_tree.py [--bench PATH] [--where FOLDER]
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

ROUNDS = 5


def make_tree(root, files=10000, seed=1):
    rng = random.Random(seed)
    per_leaf = files // 100
    count = 0
    for a in range(10):
        for b in range(10):
            leaf = os.path.join(root, f"a{a}", f"b{b}")
            os.makedirs(leaf)
            for c in range(per_leaf):
                with open(os.path.join(leaf, f"f{c}.dat"), "wb") as f:
                    f.write(os.urandom(rng.randint(0, 64 * 1024)))
                count += 1
    return count


def timed(cmd, own_clock=False):
    """Wall time of the command; with own_clock, the time it printed last on
    standard error for its operation alone (our program's start-up is not
    part of what is compared)."""
    start = time.perf_counter()
    result = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}: {result.stderr.decode(errors='replace')}")
    if own_clock:
        return float(result.stderr.decode().strip().splitlines()[-1])
    return elapsed


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    top = os.path.dirname(here)
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", default=os.path.join(top, "build-bench", "benchmarks", "fileBench"))
    parser.add_argument("--where", default=None, help="folder for the trees (default: a temporary folder)")
    parser.add_argument("--only", choices=["copy", "walk", "remove"], action="append")
    args = parser.parse_args()
    if not os.path.exists(args.bench):
        subprocess.run(["cmake", "-S", top, "-B", os.path.join(top, "build-bench"), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DQS_BUILD_TESTS=OFF"], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", os.path.join(top, "build-bench"), "--target", "fileBench"],
                       check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    os.environ.update(env)
    work = tempfile.mkdtemp(prefix="qs-bench-", dir=args.where)
    try:
        source = os.path.join(work, "tree")
        n = make_tree(source)
        print(f"tree: {n} files in {source}")
        ops = args.only or ["copy", "walk", "remove"]
        ratios = {op: [] for op in ops}
        for r in range(ROUNDS):
            for op in ops:
                if op == "copy":
                    ours_dst = os.path.join(work, f"ours{r}")
                    ref_dst = os.path.join(work, f"ref{r}")
                    ours = timed([args.bench, "copy", source, ours_dst], True)
                    ref = timed(["cp", "-a", source, ref_dst])
                    shutil.rmtree(ours_dst)
                    shutil.rmtree(ref_dst)
                elif op == "walk":
                    ours = timed([args.bench, "walk", source], True)
                    ref = timed(["find", source, "-type", "f"])
                else:
                    a = os.path.join(work, f"rm-ours{r}")
                    b = os.path.join(work, f"rm-ref{r}")
                    subprocess.run(["cp", "-a", source, a], check=True)
                    subprocess.run(["cp", "-a", source, b], check=True)
                    ours = timed([args.bench, "remove", a], True)
                    ref = timed(["rm", "-rf", b])
                    if os.path.exists(a):
                        sys.exit("remove left the tree behind")
                ratios[op].append(ours / ref)
                print(f"round {r + 1} {op}: ours {ours:.3f} s, reference {ref:.3f} s, ratio {ours / ref:.2f}")
        names = {"copy": "copyRecursively / cp -a", "walk": "DirectoryWalker / find -type f",
                 "remove": "removeDirectory / rm -rf"}
        for op in ops:
            print(f"median ratio {names[op]}: {statistics.median(ratios[op]):.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

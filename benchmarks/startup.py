#!/usr/bin/python3
"""Times the support program from launch to its main window shown, beside a
bare QMainWindow program built in the same tree, on a display of its own,
without a network (unshare -n) and with a fresh HOME each run. Seven rounds
side by side; prints each time and the median ratio (ours / bare). A third
program, which loads the same libraries, shows a modal progress dialog and then
a window of five text tabs with nothing behind them, shows how much of the
difference any program of that shape pays.
Usage: benchmarks/startup.py [--build FOLDER]"""
import argparse
import importlib.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
ROUNDS = 7

spec = importlib.util.spec_from_file_location("e2e", os.path.join(TOP, "tests", "app", "e2e_program.py"))
e2e = importlib.util.module_from_spec(spec)
sys.argv.append("unused")  # the end-to-end module reads a program path at import
spec.loader.exec_module(e2e)
sys.argv.pop()

from Xlib import X, display  # noqa: E402  (python3-xlib, as the end-to-end test)


def mapped_title(dpy, title):
    for child in dpy.screen().root.query_tree().children:
        try:
            if child.get_attributes().map_state != X.IsViewable:
                continue
            name = child.get_full_property(dpy.intern_atom("_NET_WM_NAME"), 0)
            if (name.value.decode() if name else (child.get_wm_name() or "")) == title:
                return True
        except Exception:
            continue
    return False


def time_to_window(prefix, program, title, display_name, main_window=False):
    root = tempfile.mkdtemp(prefix="qs-start-")
    try:
        env = e2e.sandbox_env(root, display_name)
        dpy = display.Display(display_name)
        start = time.perf_counter()
        process = subprocess.Popen(prefix + [program], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        shown = None
        while time.perf_counter() - start < 60 and process.poll() is None:
            # The loader's progress dialog carries the same title: the main
            # window is the one at least half the screen in size.
            if (e2e.main_windows(dpy, 640, 512) if main_window else mapped_title(dpy, title)):
                shown = time.perf_counter() - start
                break
            time.sleep(0.002)
        process.kill()
        process.wait()
        dpy.close()
        if shown is None:
            sys.exit(f"{program}: no window titled {title!r} appeared")
        return shown
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(TOP, "build-bench"))
    args = parser.parse_args()
    subprocess.run(["cmake", "-S", TOP, "-B", args.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DQS_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build, "-j4", "--target", "QuillaraSupport", "bareWindow",
                    "dialogAndTabsWindow"], check=True,
                   stdout=subprocess.DEVNULL)
    ours = os.path.join(args.build, "src", "QuillaraSupport")
    bare = os.path.join(args.build, "benchmarks", "bareWindow")
    shaped = os.path.join(args.build, "benchmarks", "dialogAndTabsWindow")
    prefix = e2e.isolation_prefix()
    if prefix is None:
        sys.exit("cannot make a network namespace here (unshare -n and -rn refused)")
    xvfb, display_name = e2e.start_xvfb()
    try:
        ratios = []
        shaped_ratios = []
        for r in range(ROUNDS):
            a = time_to_window(prefix, ours, "Quillara Support", display_name, main_window=True)
            b = time_to_window(prefix, bare, "Bare Window", display_name)
            c = time_to_window(prefix, shaped, "Dialog And Tabs", display_name)
            ratios.append(a / b)
            shaped_ratios.append(c / b)
            print(f"round {r + 1}: support program {a:.3f} s, bare window {b:.3f} s, ratio {a / b:.2f}; "
                  f"dialog and tabs {c:.3f} s, ratio {c / b:.2f}")
        print(f"median ratio dialog and tabs / bare window: {statistics.median(shaped_ratios):.2f}")
        print(f"median ratio launch to main window, support program / bare window: {statistics.median(ratios):.2f}")
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()

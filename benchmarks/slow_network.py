#!/usr/bin/python3
"""Times the support program on a network that drops packets: the external-IP
service is a loopback TCP listener that accepts and never answers, and the time
server a loopback UDP port that never replies (QS_EXTERNAL_IP_URL, QS_NTP_HOST
and QS_NTP_PORT point the program there). The program runs in a network
namespace of its own (unshare -n, loopback up) on a display of its own, with a
fresh HOME each round.

For each round it prints: the time from launch to the main window; the longest
time the window did not answer the window manager's ping (_NET_WM_PING) in the
first 14 s, which covers the loading and the refreshes that follow the two
queries' ends at 8 s; and, after a click on the external-IP line's Retry link
on the System tab, how long that click kept the window from answering, and the
longest such time in the 10 s after it (the refresh when the retried query
ends). Ends with the worst figures of all rounds.
Usage: benchmarks/slow_network.py [--build FOLDER] [--rounds N]"""
import argparse
import importlib.util
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)


def inner(program):
    """Inside the namespace: loopback up, the two silent services, then the
    program; ends with it."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.bind(("127.0.0.1", 0))
    tcp.listen(16)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    held = []

    def accept_and_hold():
        while True:
            try:
                connection, _ = tcp.accept()
            except OSError:
                return
            held.append(connection)  # read nothing, answer nothing

    threading.Thread(target=accept_and_hold, daemon=True).start()
    env = dict(os.environ)
    env.update(QS_EXTERNAL_IP_URL=f"https://127.0.0.1:{tcp.getsockname()[1]}/", QS_NTP_HOST="127.0.0.1",
               QS_NTP_PORT=str(udp.getsockname()[1]))
    child = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    signal.signal(signal.SIGTERM, lambda *_: child.kill())
    return child.wait()


def load_e2e():
    spec = importlib.util.spec_from_file_location("e2e", os.path.join(TOP, "tests", "app", "e2e_program.py"))
    module = importlib.util.module_from_spec(spec)
    sys.argv.append("unused")  # the end-to-end module reads a program path at import
    spec.loader.exec_module(module)
    sys.argv.pop()
    return module


class Pinger:
    """Sends _NET_WM_PING to a window and sees the answers that Qt sends to
    the root window; an answer comes only from a turning event loop."""

    def __init__(self, dpy, window):
        from Xlib import X, protocol
        self.X = X
        self.protocol = protocol
        self.dpy = dpy
        self.window = window
        self.root = dpy.screen().root
        # Qt answers to the root window with StructureNotify in the mask.
        self.root.change_attributes(event_mask=X.StructureNotifyMask)
        self.wm_protocols = dpy.intern_atom("WM_PROTOCOLS")
        self.wm_ping = dpy.intern_atom("_NET_WM_PING")
        self.serial = 0
        self.sent = {}

    def ping(self):
        self.serial += 1
        event = self.protocol.event.ClientMessage(window=self.window, client_type=self.wm_protocols,
                                                  data=(32, [self.wm_ping, self.serial, self.window.id, 0, 0]))
        self.window.send_event(event)
        self.dpy.flush()
        self.sent[self.serial] = time.perf_counter()

    def answered(self):
        """Serials answered since the last call."""
        found = []
        while self.dpy.pending_events():
            event = self.dpy.next_event()
            if event.type == self.X.ClientMessage and event.client_type == self.wm_protocols:
                values = event.data[1]
                if values[0] == self.wm_ping:
                    found.append(values[1])
        return found

    def waits(self, seconds, interval=0.02):
        """Pings every interval for the given time: (when sent, how long it
        waited for its answer) of each ping; one never answered counts until
        the end."""
        end = time.perf_counter() + seconds
        waiting = {}
        result = []
        while time.perf_counter() < end:
            self.ping()
            waiting[self.serial] = self.sent[self.serial]
            select.select([self.dpy.fileno()], [], [], interval)
            now = time.perf_counter()
            for serial in self.answered():
                if serial in waiting:
                    sent = waiting.pop(serial)
                    result.append((sent, now - sent))
        now = time.perf_counter()
        result.extend((sent, now - sent) for sent in waiting.values())
        return result

    def longest_silence(self, seconds):
        return max((wait for _, wait in self.waits(seconds)), default=0.0)


def window_image(window):
    from Xlib import X
    geometry = window.get_geometry()
    raw = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xffffffff)
    return geometry.width, geometry.height, raw.data


def write_png(path, width, height, data):
    """The window's BGRX pixels as an RGB PNG."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        line = data[y * width * 4:(y + 1) * width * 4]
        for x in range(width):
            rows += bytes((line[4 * x + 2], line[4 * x + 1], line[4 * x]))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b""))


def link_rows(width, height, data):
    """Rows of link-blue pixels, grouped into text lines: (top, bottom, left,
    right) of each."""
    lines = []
    current = None
    for y in range(height):
        xs = []
        base = y * width * 4
        for x in range(width):
            b, g, r = data[base + 4 * x], data[base + 4 * x + 1], data[base + 4 * x + 2]
            if b > 150 and r < 90 and g < 90:
                xs.append(x)
        if xs:
            if current and y - current[1] <= 2:
                current = [current[0], y, min(current[2], xs[0]), max(current[3], xs[-1])]
            else:
                if current:
                    lines.append(tuple(current))
                current = [y, y, xs[0], xs[-1]]
    if current:
        lines.append(tuple(current))
    return lines


def click(dpy, window, x, y):
    from Xlib import X
    from Xlib.ext import xtest
    window.warp_pointer(x, y)
    dpy.sync()
    xtest.fake_input(dpy, X.ButtonPress, 1)
    xtest.fake_input(dpy, X.ButtonRelease, 1)
    dpy.flush()


def round_once(e2e, prefix, program, display_name, screenshot=None):
    from Xlib import display
    root = tempfile.mkdtemp(prefix="qs-slow-")
    process = None
    try:
        env = e2e.sandbox_env(root, display_name)
        dpy = display.Display(display_name)
        start = time.perf_counter()
        process = subprocess.Popen(prefix + ["/usr/bin/python3", os.path.abspath(__file__), "--inner", program],
                                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        windows = []
        while time.perf_counter() - start < 60 and process.poll() is None and not windows:
            windows = e2e.main_windows(dpy, 640, 512)
            if not windows:
                time.sleep(0.005)
        if not windows:
            sys.exit(f"{program}: no main window appeared")
        to_window = time.perf_counter() - start
        window = windows[0]
        pinger = Pinger(dpy, window)
        # Until 14 s after launch: the loading is over and both queries
        # (8 s each) have ended with their refreshes.
        after_start = pinger.longest_silence(max(0.5, 14 - (time.perf_counter() - start)))

        # The System tab is the one whose text shows two Retry links (both
        # queries failed); the tabs are tried left to right along the tab bar
        # (Fusion style: its middle lies 33 pixels below the window's top).
        retry = None
        width = window.get_geometry().width
        for x in [None] + list(range(30, width, 40)):
            if x is not None:
                click(dpy, window, x, 33)
                time.sleep(0.3)
            width, height, data = window_image(window)
            # Retry links end a line far to the right of the value column.
            candidates = [r for r in link_rows(width, height, data) if r[2] > width // 4 and r[3] - r[2] < 60]
            if len(candidates) >= 2:
                retry = candidates[-1]
                break
        if screenshot:
            write_png(screenshot, *window_image(window))
        if retry is None:
            return to_window, after_start, None, None
        x, y = (retry[2] + retry[3]) // 2, (retry[0] + retry[1]) // 2
        pinger.answered()
        click(dpy, window, x, y)
        clicked = time.perf_counter()
        # Qt answers a ping as soon as it reads it, before it hands the click
        # to the label; the pings sent while the click's work runs wait for
        # its end. The click's own block: pings sent within 1 s of it; the
        # rest of the 10 s holds the refresh when the retried query ends.
        waits = pinger.waits(10)
        retry_block = max((w for sent, w in waits if sent - clicked < 1.0), default=0.0)
        after_retry = max((w for sent, w in waits if sent - clicked >= 1.0), default=0.0)
        return to_window, after_start, retry_block, after_retry
    finally:
        if process and process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(root, ignore_errors=True)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        sys.exit(inner(sys.argv[2]))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(TOP, "build-bench"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--screenshot", help="a PNG of the window before the Retry click")
    args = parser.parse_args()
    subprocess.run(["cmake", "-S", TOP, "-B", args.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DQS_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build, "-j4", "--target", "QuillaraSupport"], check=True,
                   stdout=subprocess.DEVNULL)
    program = os.path.join(args.build, "src", "QuillaraSupport")
    e2e = load_e2e()
    prefix = None
    for candidate in (["unshare", "-n"], ["unshare", "-rn"]):
        if subprocess.run(candidate + ["ip", "link", "set", "lo", "up"], capture_output=True).returncode == 0:
            prefix = candidate
            break
    if prefix is None:
        sys.exit("cannot make a network namespace with loopback up here (unshare -n and -rn refused)")
    xvfb, display_name = e2e.start_xvfb()
    results = []
    try:
        for r in range(args.rounds):
            to_window, after_start, retry_block, after_retry = round_once(e2e, prefix, program, display_name,
                                                                          args.screenshot)
            results.append((to_window, after_start, retry_block, after_retry))
            retry_text = ("Retry link not found" if retry_block is None else
                          f"Retry click blocked {retry_block:.2f} s, longest block in the 10 s after it "
                          f"{after_retry:.2f} s")
            print(f"round {r + 1}: window after {to_window:.2f} s; longest block until 14 s after launch "
                  f"{after_start:.2f} s; {retry_text}", flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()
    print(f"worst: window after {max(r[0] for r in results):.2f} s (limit 8), "
          f"longest block after the window {max(r[1] for r in results):.2f} s (limit 3)", end="")
    retries = [r for r in results if r[2] is not None]
    if retries:
        print(f", Retry click {max(r[2] for r in retries):.2f} s, after the Retry "
              f"{max(r[3] for r in retries):.2f} s (limit 3)")
    else:
        print()


if __name__ == "__main__":
    main()

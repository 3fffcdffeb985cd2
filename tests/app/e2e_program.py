#!/usr/bin/env python3
"""Starts the built program as a user would, on its own X display and without
a network, waits for its main window, checks that it is centred, closes it
through the window manager's close request and expects a clean exit with
code 0."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from Xlib import X, display, protocol

SKIP = 77
PROGRAM = os.environ.get("QS_PROGRAM") or sys.argv[1]


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
        pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    return xvfb, ":" + number.decode().strip()


def sandbox_env(root, display_name):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("XDG_", "DBUS_", "QT_", "QS_")) and not k.lower().endswith("_proxy")}
    home = os.path.join(root, "home")
    for sub in ("", ".config", ".local/share", ".cache", "runtime"):
        os.makedirs(os.path.join(home, sub) if sub != "runtime" else os.path.join(root, sub),
                    mode=0o700, exist_ok=True)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_RUNTIME_DIR=os.path.join(root, "runtime"),
               DBUS_SESSION_BUS_ADDRESS="disabled:", DISPLAY=display_name, QT_QPA_PLATFORM="xcb",
               # the outside services at loopback ports where nothing listens:
               # not even a host lookup of the real ones
               QS_EXTERNAL_IP_URL="https://127.0.0.1:9/", QS_NTP_HOST="127.0.0.1", QS_NTP_PORT="9")
    return env


def isolation_prefix():
    for prefix in (["unshare", "-n"], ["unshare", "-rn"]):
        if subprocess.run(prefix + ["true"], capture_output=True).returncode == 0:
            return prefix
    return None


def main_windows(dpy, width, height):
    """Mapped top-level windows named Quillara Support of at least the given
    size (a window's minimum size may make it wider than half the screen)."""
    found = []
    for child in dpy.screen().root.query_tree().children:
        try:
            attrs = child.get_attributes()
            if attrs.map_state != X.IsViewable:
                continue
            name = child.get_full_property(dpy.intern_atom("_NET_WM_NAME"), 0)
            title = name.value.decode() if name else (child.get_wm_name() or "")
            geom = child.get_geometry()
            if title == "Quillara Support" and geom.width >= width and geom.height >= height:
                found.append(child)
        except Exception:
            continue
    return found


def main():
    prefix = isolation_prefix()
    if prefix is None:
        print("SKIP: cannot make a network namespace here (unshare -n and -rn refused)")
        return SKIP
    root = tempfile.mkdtemp(prefix="qs-e2e-")
    xvfb, display_name = start_xvfb()
    program = None
    try:
        env = sandbox_env(root, display_name)
        program = subprocess.Popen(prefix + [PROGRAM], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
        dpy = display.Display(display_name)
        deadline = time.time() + 60
        windows = []
        while time.time() < deadline and not windows and program.poll() is None:
            time.sleep(0.2)
            windows = main_windows(dpy, 640, 512)
        if not windows:
            print("FAIL: no main window of at least 640 x 512 appeared; exit code", program.poll())
            return 1
        window = windows[0]
        geom = window.get_geometry()
        print("main window at", geom.x, geom.y, geom.width, geom.height)
        # Centred on the 1280 x 1024 screen (no window manager: the window is
        # its frame), also when its content makes it wider than half of it.
        centre = (geom.x + (geom.width - 1) // 2, geom.y + (geom.height - 1) // 2)
        if centre != (639, 511):
            print("FAIL: the main window is centred on", centre, "not on (639, 511)")
            return 1
        # Without a network nothing on the way to the window needs TLS or
        # HTTP: neither libcurl, OpenSSL nor Qt's TLS backend is loaded.
        with open(f"/proc/{program.pid}/maps") as maps:
            loaded = sorted({line.split()[-1] for line in maps if len(line.split()) >= 6})
        needless = [path for path in loaded
                    if "/plugins/tls/" in path or re.search(r"/lib(curl|ssl|crypto)\.so", path)]
        if needless:
            print("FAIL: loaded before the window without a network:", needless)
            return 1
        if shutil.which("xwd") and os.environ.get("QS_E2E_SCREENSHOT"):
            subprocess.run(["xwd", "-root", "-display", display_name, "-out",
                            os.environ["QS_E2E_SCREENSHOT"]])

        wm_protocols = dpy.intern_atom("WM_PROTOCOLS")
        wm_delete = dpy.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                             data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        dpy.flush()
        try:
            code = program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            print("FAIL: the program did not end after its window was closed")
            return 1
        output = program.stdout.read().decode(errors="replace")
        print(output)
        if code != 0:
            print("FAIL: exit code", code)
            return 1
        if "QThread: Destroyed while thread is still running" in output:
            print("FAIL: a running thread was destroyed")
            return 1
        print("PASS: window shown and closed, exit code 0")
        return 0
    finally:
        if program and program.poll() is None:
            program.kill()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

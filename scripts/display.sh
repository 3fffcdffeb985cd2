# Which display scripts/start runs the program on. Sourced, not run.
#
# qs_choose_display: 0 to run on the session's display (QT_QPA_PLATFORM may be
# exported for it), 2 to run on a virtual X display, 1 when neither would
# work: the message saying what to do is printed on standard error.

qs_x_reachable() {
    local reach=0
    timeout 10 /usr/bin/python3 -c 'import sys
from Xlib import display, error
try:
    display.Display().close()
except (error.DisplayError, error.ConnectionClosedError, OSError):
    sys.exit(3)' 2>/dev/null || reach=$?
    # Only a refused or unanswered connection counts as unreachable.
    [ "$reach" -ne 3 ] && [ "$reach" -ne 124 ]
}

qs_wayland_reachable() {
    local reach=0
    timeout 10 /usr/bin/python3 -c 'import os, socket, sys
name = os.environ["WAYLAND_DISPLAY"]
path = name if name.startswith("/") else os.path.join(os.environ.get("XDG_RUNTIME_DIR", ""), name)
client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
client.settimeout(5)
try:
    client.connect(path)
except OSError:
    sys.exit(3)
finally:
    client.close()' 2>/dev/null || reach=$?
    [ "$reach" -ne 3 ] && [ "$reach" -ne 124 ]
}

qs_choose_display() {
    local platforms=${QS_QT_PLATFORMS:-/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)/qt6/plugins/platforms}
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        return 2
    fi
    # A stale DISPLAY (an SSH session whose forwarding died) would only end
    # in Qt's "could not connect to display"; say what to do instead.
    if [ -n "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        if ! qs_x_reachable; then
            echo "Cannot reach the display DISPLAY=$DISPLAY: unset DISPLAY to start on a virtual display, or fix the X forwarding." >&2
            return 1
        fi
        return 0
    fi
    # Only WAYLAND_DISPLAY: Qt would try X all the same and abort, so the
    # Wayland display must answer and Qt's Wayland platform be there.
    if [ -z "${DISPLAY:-}" ]; then
        if ! qs_wayland_reachable; then
            echo "Cannot reach the Wayland display WAYLAND_DISPLAY=$WAYLAND_DISPLAY: unset WAYLAND_DISPLAY to start on a virtual display, or start from a running desktop session." >&2
            return 1
        fi
        if ! compgen -G "$platforms/libqwayland*.so" >/dev/null; then
            echo "The Wayland display WAYLAND_DISPLAY=$WAYLAND_DISPLAY answers, but Qt's Wayland platform (package qt6-wayland) is not installed and no DISPLAY is set: install qt6-wayland, set DISPLAY to an X server, or unset WAYLAND_DISPLAY to start on a virtual display." >&2
            return 1
        fi
        export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-wayland}
    fi
    return 0
}

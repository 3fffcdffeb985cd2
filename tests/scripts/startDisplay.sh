#!/usr/bin/env bash
# The display choice of scripts/start (scripts/display.sh): a session's X or
# Wayland display that does not answer stops the start with a message that
# says what to do, before Qt would abort; no display at all means the
# virtual one. Sockets are the test's own.
set -euo pipefail
source "$1"
work=$(mktemp -d)
listener=
trap '[ -n "$listener" ] && kill "$listener" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/runtime" "$work/platforms" "$work/with-wayland"
touch "$work/with-wayland/libqwayland-generic.so"

failures=0
expect() { # expect <status> <text the message must hold, or ""> <what> -- env assignments
    local want=$1 text=$2 what=$3 output status=0
    shift 4
    output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" bash -c \
        'source "$0"; qs_choose_display; status=$?; echo "platform=${QT_QPA_PLATFORM:-}"; exit $status' "$script" 2>&1) \
        || status=$?
    if [ "$status" -ne "$want" ] || ! grep -qF -- "$text" <<<"$output"; then
        echo "FAIL: $what (status $status, wanted $want):"
        echo "$output"
        failures=$((failures + 1))
    else
        echo "PASS: $what"
    fi
}
script=$1

expect 2 "platform=" "no display at all: the virtual display" -- QS_QT_PLATFORMS="$work/platforms"
expect 1 "Cannot reach the Wayland display WAYLAND_DISPLAY=wayland-dead: unset WAYLAND_DISPLAY" \
    "a dead Wayland socket and no DISPLAY" -- XDG_RUNTIME_DIR="$work/runtime" WAYLAND_DISPLAY=wayland-dead \
    QS_QT_PLATFORMS="$work/with-wayland"
expect 1 "Cannot reach the Wayland display WAYLAND_DISPLAY=$work/runtime/absent" \
    "a dead Wayland socket by its path" -- WAYLAND_DISPLAY="$work/runtime/absent" QS_QT_PLATFORMS="$work/with-wayland"
expect 1 "Cannot reach the Wayland display" "a relative Wayland name without a runtime folder" -- \
    WAYLAND_DISPLAY=wayland-0 QS_QT_PLATFORMS="$work/with-wayland"
# A socket file nobody listens on any more.
/usr/bin/python3 -c 'import socket, sys; s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.close()' \
    "$work/runtime/wayland-stale"
expect 1 "Cannot reach the Wayland display WAYLAND_DISPLAY=wayland-stale" "a Wayland socket left behind" -- \
    XDG_RUNTIME_DIR="$work/runtime" WAYLAND_DISPLAY=wayland-stale QS_QT_PLATFORMS="$work/with-wayland"

# A Wayland display that answers.
/usr/bin/python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(16)
print("ready", flush=True)
while True:
    c, _ = s.accept(); c.close()' "$work/runtime/wayland-live" >"$work/listener.out" &
listener=$!
for _ in $(seq 100); do grep -q ready "$work/listener.out" 2>/dev/null && break; sleep 0.05; done
expect 0 "platform=wayland" "a live Wayland display with Qt's Wayland platform" -- \
    XDG_RUNTIME_DIR="$work/runtime" WAYLAND_DISPLAY=wayland-live QS_QT_PLATFORMS="$work/with-wayland"
expect 1 "Qt's Wayland platform (package qt6-wayland) is not installed" \
    "a live Wayland display without Qt's Wayland platform" -- \
    XDG_RUNTIME_DIR="$work/runtime" WAYLAND_DISPLAY=wayland-live QS_QT_PLATFORMS="$work/platforms"

expect 1 "Cannot reach the display DISPLAY=:9731: unset DISPLAY" "an X display that does not answer" -- \
    DISPLAY=:9731 QS_QT_PLATFORMS="$work/platforms"

[ "$failures" -eq 0 ]

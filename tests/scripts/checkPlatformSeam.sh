#!/usr/bin/env bash
# scripts/check-platform-seam on a tree of its own: clean, it passes; with a
# QSaveFile anywhere under src/ or a system file header outside src/platform/,
# it fails and names the file and the reason.
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/src/app" "$work/src/platform"
cp "$script" "$work/scripts/check-platform-seam"
printf '#include <QFile>\n' >"$work/src/app/clean.cpp"
printf '#include <unistd.h>\n' >"$work/src/platform/native.cpp"

failures=0
expect() { # expect <pass|fail> <text the output must hold> <what>
    local output status=0
    output=$("$work/scripts/check-platform-seam" 2>&1) || status=$?
    if { [ "$1" = pass ] && [ $status -ne 0 ]; } || { [ "$1" = fail ] && [ $status -eq 0 ]; } \
        || ! grep -qF -- "$2" <<<"$output"; then
        echo "FAIL: $3 (exit $status):"
        echo "$output"
        failures=$((failures + 1))
    else
        echo "PASS: $3"
    fi
}

expect pass "none uses QSaveFile" "a clean tree passes"

printf '#include <QSaveFile>\n' >"$work/src/app/saver.cpp"
expect fail "src/app/saver.cpp:1:#include <QSaveFile>" "QSaveFile included outside src/platform/"
expect fail "FileReplacement" "the refusal says what to use instead"
rm "$work/src/app/saver.cpp"

printf 'void f() { QSaveFile file(path); }\n' >"$work/src/platform/store.cpp"
expect fail "src/platform/store.cpp:1:" "QSaveFile used inside src/platform/"
expect fail "report a failed write as committed" "the refusal says why"
rm "$work/src/platform/store.cpp"

printf '#include <fcntl.h>\n' >"$work/src/app/opener.cpp"
expect fail "src/app/opener.cpp:1:#include <fcntl.h>" "a system file header outside src/platform/"
rm "$work/src/app/opener.cpp"

expect pass "none uses QSaveFile" "clean again, it passes"
exit $((failures > 0))

#pragma once

#include <QUrl>

// Hands a URL to the program the desktop has for it, and tells whether one
// took it. QDesktopServices::openUrl reports success as soon as xdg-open has
// started, also when xdg-open then finds nothing for the URL ("no method
// available") and fails: here xdg-open runs from an argument list, never a
// shell, and its exit status counts. Without xdg-open the URL goes to
// QDesktopServices::openUrl as it is.
namespace DesktopOpener {

// How long the opener is waited for. xdg-open runs the program it chose in
// the foreground: one still running after the wait has started that program
// (a mail program that stays open, say), which counts as taken; it goes on
// and is not waited for again.
constexpr int waitMs = 2500;

// True when the opener exited with status 0 within msecs, or still runs
// then; false when it is missing and QDesktopServices refuses the URL, or
// cannot start, or fails or crashes within msecs. One debug line says why.
bool openUrl(const QUrl& url, int msecs = waitMs);

} // namespace DesktopOpener

#pragma once

#include <QString>

// Whether a copy holds exactly what its source holds: the same entries by the
// bytes of their names, regular files with the same bytes, symbolic links with
// the same targets, folders alike all the way down. Links are compared as
// links, never followed; anything else (a FIFO, a device) makes them differ,
// as it is never copied.
namespace TreeComparison {

bool sameContent(const QString& source, const QString& copy);

} // namespace TreeComparison

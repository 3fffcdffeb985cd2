#pragma once

#include <QString>

namespace FileDirToolsInternal {

// True, with a debug line naming the path (and the same text appended to
// errors when given), for a path that holds a NUL character: the system
// would take the text before it for the whole path and act on another file.
bool refusesNul(const QString& path, QString* errors = nullptr);

} // namespace FileDirToolsInternal

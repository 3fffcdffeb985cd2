#pragma once

#include <QString>

namespace FileDirToolsInternal {

// The installation folder for an executable in exeFolder: its "bin"
// subfolder when only that one holds the program's data file.
QString installDirOf(const QString& exeFolder);

// A path that names something, a dangling symbolic link included.
bool existsAsEntry(const QString& path);

} // namespace FileDirToolsInternal

#pragma once

#include <QString>

namespace FileDirToolsInternal {

// The installation folder for an executable in exeFolder: its "bin"
// subfolder when only that one holds the program's data file.
QString installDirOf(const QString& exeFolder);

} // namespace FileDirToolsInternal

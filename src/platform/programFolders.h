#pragma once

#include <QStringList>

#include <optional>

// The folders programs are installed in (the drives' "Program Files" folders
// elsewhere); here /opt.
namespace ProgramFolders {

QStringList paths();
// Tests point the probe at folders of their own; std::nullopt restores /opt.
void setPathsOverride(std::optional<QStringList> folders);

// The regular files (or links to one) at folder + "/" + relativePath in each
// program folder, in folder order. Nothing else is opened or read.
QStringList findPrograms(const QString& relativePath);

} // namespace ProgramFolders

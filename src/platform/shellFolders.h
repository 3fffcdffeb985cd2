#pragma once

#include <QString>

#include <optional>

// The user's and the machine's well-known folders. Roaming and local
// application data are both the generic data folder ($XDG_DATA_HOME), the
// documents folder is the user's documents folder and the application data
// of all users is the first system data folder ($XDG_DATA_DIRS). The desktop
// is the XDG desktop folder when it exists, else the home folder: many
// systems have none.
namespace ShellFolders {

enum class Folder { RoamingAppData, LocalAppData, Documents, CommonAppData, Desktop };

// Empty when the system names no such folder.
QString path(Folder folder);

// Tests give a folder another answer (an empty text: the system names none);
// std::nullopt restores the system's.
void setPathOverride(Folder folder, std::optional<QString> path);

// The user's profile folder ($HOME), empty when unset.
QString userProfilePath();

} // namespace ShellFolders

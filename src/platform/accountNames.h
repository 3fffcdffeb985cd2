#pragma once

#include <QString>

// Names of user and group accounts, from the system's account database.
namespace AccountNames {

// The account name of a uid or gid; the number as text when the database
// has no entry for it.
QString userName(unsigned int uid);
QString groupName(unsigned int gid);

// The owner and group of a path (links followed); empty when the path
// cannot be examined.
QString ownerOfPath(const QString& path);
QString groupOfPath(const QString& path);

} // namespace AccountNames

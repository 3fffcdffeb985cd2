#pragma once

#include <QString>

// Security identifiers of this platform. Accounts here have a uid, not a
// SID, so the user's SID is made from the uid the way Samba maps Unix users:
// "S-1-22-1-" followed by the uid. It is stable for a user and never fails.
namespace UserIdentity {

QString sidForUid(unsigned int uid);
// The SID of the process's real user.
QString currentUserSid();

} // namespace UserIdentity

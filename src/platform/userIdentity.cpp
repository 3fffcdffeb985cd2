/*
 * Turns a uid, or the process's real uid, into a SID by appending the number to a fixed prefix.
 */
#include "platform/userIdentity.h"

#include <unistd.h>

namespace UserIdentity {

QString sidForUid(unsigned int uid)
{
    return QStringLiteral("S-1-22-1-%1").arg(uid);
}

QString currentUserSid()
{
    return sidForUid(static_cast<unsigned int>(::getuid()));
}

} // namespace UserIdentity

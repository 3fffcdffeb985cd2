/*
 * Looks up account names with the reentrant passwd and group calls, growing the buffer on ERANGE,
 * and stats a path to name its owner and group; a failed lookup gives the number as text.
 */
#include "platform/accountNames.h"

#include <QFile>

#include <cerrno>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AccountNames {

namespace {

// Once the doubling buffer reaches this size, a further ERANGE ends the retries and the number is
// returned.
constexpr size_t maxBufferSize = 1024 * 1024;

size_t initialBufferSize(int name)
{
    // sysconf gives -1 when the system suggests no size, so 1024 bytes is used then.
    const long suggested = ::sysconf(name);
    return suggested > 0 ? size_t(suggested) : 1024;
}

bool statPath(const QString& path, struct stat& info)
{
    if (path.isEmpty())
        return false;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

QString userName(unsigned int uid)
{
    std::vector<char> buffer(initialBufferSize(_SC_GETPW_R_SIZE_MAX));
    while (true) {
        struct passwd entry;
        struct passwd* found = nullptr;
        const int error = ::getpwuid_r(uid_t(uid), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit: the buffer doubles, 1024 to 2048 and so on, up to
        // the cap.
        if (error == ERANGE && buffer.size() < maxBufferSize) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // found stays null when no entry exists, even though error is 0 then.
        if (error == 0 && found && found->pw_name)
            return QString::fromLocal8Bit(found->pw_name);
        return QString::number(uid);
    }
}

QString groupName(unsigned int gid)
{
    std::vector<char> buffer(initialBufferSize(_SC_GETGR_R_SIZE_MAX));
    while (true) {
        struct group entry;
        struct group* found = nullptr;
        const int error = ::getgrgid_r(gid_t(gid), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < maxBufferSize) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == 0 && found && found->gr_name)
            return QString::fromLocal8Bit(found->gr_name);
        return QString::number(gid);
    }
}

QString ownerOfPath(const QString& path)
{
    struct stat info;
    return statPath(path, info) ? userName(info.st_uid) : QString();
}

QString groupOfPath(const QString& path)
{
    struct stat info;
    return statPath(path, info) ? groupName(info.st_gid) : QString();
}

} // namespace AccountNames

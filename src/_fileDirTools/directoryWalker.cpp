/*
 * Lists a folder tree through open descriptors rather than paths. walk opens the folder's absolute
 * path and builds one Pass, which carries the caller's visited set and a NameMatcher built once
 * from the name filters. walkFolder then reads a DirectoryStream and runs each entry through
 * consider, which applies the QDir-style filters in turn. It recurses either into a descriptor
 * opened relative to the parent or, for a followed link, into the target path. Each folder's
 * device and inode go into the shared visited set, and that set is what ends loops.
 */
#include "_fileDirTools/directoryWalker.h"
#include "platform/directoryStream.h"
#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>

namespace {

// Dirs, Drives, System, NoDot, NoDotDot
constexpr int baseFilters = 0x6205;

// The name filters of a listing, matched as QDir matches them (wildcards,
// case-insensitive unless CaseSensitive is among the filters), without a
// regular expression for the common shapes "*", "name" and "*.suffix".
class NameMatcher
{
public:
    // Builds one rule per pattern, from the cheapest test that fits: "readme" is Exact, "*.txt" is
    // Suffix ".txt", and "a*.txt" is Wildcard. An empty list matches everything, and so does any
    // single "*", which also stops building rules because matches returns true before it looks at
    // them.
    NameMatcher(const QStringList& patterns, Qt::CaseSensitivity sensitivity)
        : sensitivity(sensitivity)
    {
        all = patterns.isEmpty();
        for (const QString& pattern : patterns) {
            if (pattern == QLatin1String("*")) {
                all = true;
                return;
            }
            Rule rule;
            const bool plain = !hasWildcard(pattern);
            if (plain) {
                rule.kind = Rule::Exact;
                rule.text = pattern;
            } else if (pattern.startsWith(QLatin1Char('*')) && !hasWildcard(pattern.mid(1))) {
                rule.kind = Rule::Suffix;
                rule.text = pattern.mid(1);
            } else {
                rule.kind = Rule::Wildcard;
                rule.expression = QRegularExpression::fromWildcard(pattern, sensitivity);
            }
            rules.append(rule);
        }
    }

    bool matchesAll() const { return all; }

    // The rules are alternatives: the first rule that fits accepts the name. An empty name is
    // never accepted.
    bool matches(const QString& name) const
    {
        if (all)
            return true;
        if (name.isEmpty())
            return false;
        for (const Rule& rule : rules) {
            switch (rule.kind) {
            case Rule::Exact:
                if (name.compare(rule.text, sensitivity) == 0)
                    return true;
                break;
            case Rule::Suffix:
                if (name.endsWith(rule.text, sensitivity))
                    return true;
                break;
            case Rule::Wildcard:
                if (rule.expression.match(name).hasMatch())
                    return true;
                break;
            }
        }
        return false;
    }

private:
    struct Rule
    {
        enum Kind { Exact, Suffix, Wildcard } kind = Exact;
        QString text;
        QRegularExpression expression;
    };

    // A backslash or slash also counts here, so any pattern holding one goes through the regular
    // expression rather than a plain comparison.
    static bool hasWildcard(const QString& text)
    {
        for (const QChar c : text) {
            if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char('\\')
                || c == QLatin1Char('/'))
                return true;
        }
        return false;
    }

    Qt::CaseSensitivity sensitivity;
    bool all = false;
    QList<Rule> rules;
};

int openFolderByPath(const QString& path)
{
    return FileServices::openFolder(QFile::encodeName(path), FileServices::FollowLinks);
}

// Returns true when the link text cannot be read at all. Only a link whose text was read but does
// not survive the UTF-8 round trip gives false.
bool linkTextRoundTrips(int folder, const QByteArray& name)
{
    const std::optional<QByteArray> text = FileServices::readLinkAt(folder, name);
    return !text || DirectoryStream::roundTrips(*text);
}

// Reads errno, so it must be called straight after the failed open and before any other call that
// could change errno.
void reportOpenFailure(const QString& folder)
{
    // Only running out of descriptors is worth a line; unreadable folders
    // are an ordinary part of a walk.
    if (errno == EMFILE || errno == ENFILE)
        qDebug().noquote() << QStringLiteral("Left out of the walk, too many open folders: %1 (errno=%2)")
                                  .arg(folder)
                                  .arg(errno);
}

} // namespace

// visited is a reference, so every level of one walk shares the same set. The matcher is built
// once per walk instead of once per folder.
struct DirectoryWalker::Pass
{
    VisitedFolders& visited;
    NameMatcher matcher;
};

// Dirs is always among the base filters, so folders are listed from the start. Files and Hidden
// are added only when asked for. With includeHidden false, skipDotNames drops every name that
// starts with '.', and that includes "." and "..".
DirectoryWalker::DirectoryWalker(const QString& root, bool includeHidden, const QString& nameFilter, int kinds)
    : skipDotNames(!includeHidden)
    , filters(QDir::Filters(baseFilters))
    , nameFilters(QStringList{nameFilter})
    , rootPath(root)
    , kinds(kinds)
{
    if (kinds & Files)
        filters |= QDir::Files;
    if (includeHidden)
        filters |= QDir::Hidden;
}

// Each call starts with a new visited set and walks the tree again. An empty root returns whatever
// found already held.
const QStringList& DirectoryWalker::entries()
{
    if (rootPath.isEmpty())
        return found;
    VisitedFolders visited;
    found = walk(rootPath, visited, 1);
    return found;
}

DirectoryWalker& DirectoryWalker::setMaxDepth(int depth)
{
    maxDepth = depth;
    return *this;
}

DirectoryWalker& DirectoryWalker::setFilters(QDir::Filters newFilters)
{
    filters = newFilters;
    return *this;
}

DirectoryWalker& DirectoryWalker::setNameFilters(const QStringList& newNameFilters)
{
    nameFilters = newNameFilters;
    return *this;
}

// Adds QDir::Files but never takes it away. Clearing Files from kinds still keeps file entries off
// the result, because consider checks kinds before it appends anything.
DirectoryWalker& DirectoryWalker::setKinds(int newKinds)
{
    kinds = newKinds;
    if (kinds & Files)
        filters |= QDir::Files;
    return *this;
}

void DirectoryWalker::setFollowSymlinks(bool follow)
{
    followSymlinks = follow;
}

void DirectoryWalker::setFullPaths(bool full)
{
    fullPaths = full;
}

// The root is depth 1. A folder deeper than maxDepth is never opened and yields an empty list.
QStringList DirectoryWalker::walk(const QString& folder, VisitedFolders& visited, int depth)
{
    QStringList collected;
    if (depth > maxDepth)
        return collected;
    // The folder opened is the one the returned paths name, so the absolute
    // path is opened, not the text as given.
    const QString absolute = QDir(folder).absolutePath();
    const int descriptor = openFolderByPath(absolute);
    if (descriptor < 0)
        return collected;
    Pass pass{visited, NameMatcher(nameFilters, (filters & QDir::CaseSensitive) ? Qt::CaseSensitive : Qt::CaseInsensitive)};
    walkFolder(descriptor, absolute, pass, depth, collected);
    return collected;
}

// The folder's identity is checked only after it has been opened. A folder reached a second time,
// through a link or a bind mount, or one whose key is null, is closed by the stream and skipped.
void DirectoryWalker::walkFolder(int descriptor, const QString& folder, Pass& pass, int depth, QStringList& out) const
{
    DirectoryStream stream(descriptor);
    if (!stream.isOpen())
        return;
    const int fd = stream.descriptor();
    const FileKey key = FileDescriptor::key(fd);
    if (key.isNull() || pass.visited.contains(key))
        return;
    pass.visited.insert(key);

    // QDir's meaning of the filters; NoFilter stands for QDir's own default.
    const QDir::Filters listing = filters == QDir::NoFilter ? QDir::Filters(QDir::AllEntries) : filters;
    const bool wantHidden = listing & QDir::Hidden;
    const bool wantSystem = listing & QDir::System;
    const bool wantDirs = listing & (QDir::Dirs | QDir::AllDirs);
    const bool wantFiles = listing & QDir::Files;
    const bool noLinks = listing & QDir::NoSymLinks;
    const bool allDirs = listing & QDir::AllDirs;
    const int permissionFilter = int(listing & QDir::PermissionMask);
    // Permissions are filtered only when some of the three permission flags are set but not all of
    // them. No flags, or all three, lets every entry through.
    const bool filterPermissions = permissionFilter != 0 && permissionFilter != int(QDir::PermissionMask);
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    QStringList leftOut;

    // A link is classed by what it points to, through statusAt with FollowLinks. When the target
    // is missing, exists is false and the link counts as neither a folder nor a file.
    auto consider = [&](const QByteArray& name, unsigned char type, bool dotOrDotDot) {
        if (skipDotNames && name.startsWith('.'))
            return;
        if (!wantHidden && !dotOrDotDot && name.startsWith('.'))
            return;
        const bool isLink = type == DT_LNK;
        bool isDir = type == DT_DIR;
        bool isFile = type == DT_REG;
        bool exists = true;
        if (isLink) {
            const std::optional<FileStatus> target = FileServices::statusAt(fd, name, FileServices::FollowLinks);
            exists = target.has_value();
            isDir = exists && target->isFolder();
            isFile = exists && target->isRegular();
        }
        QString decoded;
        // With AllDirs set, a folder passes whatever its name, as in QDir. The name is decoded
        // only when a test needs it, and at most once.
        if (!pass.matcher.matchesAll() && !(allDirs && isDir)) {
            decoded = QString::fromUtf8(name);
            if (!pass.matcher.matches(decoded))
                return;
        }
        // NoSymLinks drops every link, except that a broken link is still kept when System is
        // asked for.
        if (noLinks && isLink && (!wantSystem || exists))
            return;
        // Without System, only regular files, folders and links with a live target get through.
        if (!wantSystem && (!(isFile || isDir || isLink) || (isLink && !exists)))
            return;
        if (!wantDirs && isDir)
            return;
        if (!wantFiles && isFile)
            return;
        if (filterPermissions) {
            const auto allowed = [&](QDir::Filter filter, int access) {
                return !(listing & filter) || FileServices::isAccessibleAt(fd, name, access, FileServices::RealIds);
            };
            if (!allowed(QDir::Readable, FileServices::Readable) || !allowed(QDir::Writable, FileServices::Writable)
                || !allowed(QDir::Executable, FileServices::Executable))
                return;
        }
        if (!DirectoryStream::roundTrips(name)) {
            leftOut.append(DirectoryStream::printableName(name));
            return;
        }
        if (decoded.isNull())
            decoded = QString::fromUtf8(name);
        const QString fullPath = prefix + decoded;
        const QString& value = fullPaths ? fullPath : decoded;
        if (!isLink) {
            if (isDir) {
                if (kinds & Folders)
                    out.append(value);
                // The test keeps children within maxDepth. With maxDepth 2, a subfolder of the
                // root is listed at depth 2, but its own subfolders are listed without being
                // entered.
                if (!dotOrDotDot && depth < maxDepth) {
                    // The folder is opened by its name bytes relative to fd, never by the decoded
                    // text.
                    const int child = DirectoryStream::openFolder(fd, name);
                    if (child >= 0)
                        walkFolder(child, fullPath, pass, depth + 1, out);
                    else
                        reportOpenFailure(fullPath);
                }
            } else if (kinds & Files) {
                out.append(value);
            }
        } else if (!followSymlinks) {
            if (kinds & Files)
                out.append(value);
        } else {
            const QString target = QFileInfo(fullPath).symLinkTarget();
            if (skipDotNames && target.startsWith(QLatin1Char('.')))
                return;
            const QFileInfo targetInfo(target);
            // The target exists, but QFileInfo cannot see it and the link text is not valid UTF-8.
            // The target path was therefore lost in conversion and cannot be followed.
            if (exists && !targetInfo.exists() && !linkTextRoundTrips(fd, name)) {
                // Nothing at or below a target that a QString cannot name can be named.
                leftOut.append(decoded + QStringLiteral(" (its target)"));
                return;
            }
            if (targetInfo.isDir()) {
                if (kinds & Folders)
                    out.append(value);
                if (depth < maxDepth) {
                    // The walk below a followed link uses the target's path, so the entries under
                    // it are named by that path, while the link itself is listed by its own path.
                    // The visited set stops a link that leads back up the tree.
                    const int child = openFolderByPath(target);
                    if (child >= 0)
                        walkFolder(child, target, pass, depth + 1, out);
                    else
                        reportOpenFailure(target);
                }
            } else if (targetInfo.isFile() && (kinds & Files)) {
                out.append(value);
            }
        }
    };

    // The entries "." and ".." are part of a listing whose filters ask for
    // them, but they are never walked into.
    if (!(listing & QDir::NoDot))
        consider(QByteArrayLiteral("."), DT_DIR, true);
    if (!(listing & QDir::NoDotDot))
        consider(QByteArrayLiteral(".."), DT_DIR, true);
    DirectoryStream::Entry entry;
    // A read error ends the loop just as the end of the folder does. stream.error tells the two
    // apart afterwards.
    while (stream.next(entry))
        consider(entry.name, entry.type, false);
    if (stream.error() != 0)
        qDebug().noquote() << QStringLiteral("The listing of %1 ended early (errno=%2)").arg(folder).arg(stream.error());
    if (!leftOut.isEmpty())
        qDebug().noquote() << QStringLiteral("Left out of the listing of %1 (names that are not valid UTF-8): %2")
                                  .arg(folder, DirectoryStream::nameList(leftOut));
}

// Keys each path by its part below the root. With root "/a", "/a/b/c" gets the key "b/c" and
// "/a/b/" gets "b/". The root itself, and any path outside it, gets the empty key, so among those
// only the last path given is kept.
QHash<QString, QString> DirectoryWalker::relativePathMap(const QStringList& paths) const
{
    QString rootAbsolute = QDir(rootPath).absolutePath();
    if (!rootAbsolute.endsWith(QLatin1Char('/')))
        rootAbsolute += QLatin1Char('/');
    QHash<QString, QString> map;
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        QString absolute = QFileInfo(path).absoluteFilePath();
        if (path.endsWith(QLatin1Char('/')) && !absolute.endsWith(QLatin1Char('/')))
            absolute += QLatin1Char('/');
        const QString key = absolute.startsWith(rootAbsolute) ? absolute.mid(rootAbsolute.size()) : QString();
        map.insert(key, absolute);
    }
    return map;
}

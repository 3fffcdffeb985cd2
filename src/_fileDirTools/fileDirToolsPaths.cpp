// Path text operations: joining, splitting, separators, suffixes and free names.
#include "_fileDirTools/fileDirTools.h"
#include "_fileDirTools/fileDirToolsFoldersInternal.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace {

// Both kinds of separator are accepted on input by isSeparator, but most functions below write
// forward slashes when they build a result.
const QChar slash(QLatin1Char('/'));
const QChar backslash(QLatin1Char('\\'));

// Bounds the numbering loops of uniqueFilePath and copyNamePath; after this many taken names the
// last candidate tried is returned.
constexpr int maxNameTries = 1000000;

bool isSeparator(QChar c)
{
    return c == slash || c == backslash;
}

const QRegularExpression& numberedNamePattern()
{
    // Matches a " (N)" ending, capturing the digits: "report (3)" captures "3", while "report(3)"
    // and "report (x)" do not match.
    static const QRegularExpression pattern(QStringLiteral(" \\((\\d+)\\)$"));
    return pattern;
}

const QRegularExpression& repeatedSlashesPattern()
{
    static const QRegularExpression pattern(QStringLiteral("//+"));
    return pattern;
}

// The extension of a free or copy name: "." and QFileInfo's suffix.
QString nameExtension(const QString& path)
{
    // For "/d/x.tar.gz" the suffix is "gz", giving ".gz"; a name without a dot gives an empty
    // string.
    const QString suffix = QFileInfo(path).suffix();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}

} // namespace

// --- Joining ---

QString FileDirTools::joinPath(const QString& a, const QString& b)
{
    // Either side empty returns the other unchanged, with no separator conversion; otherwise only
    // one leading '/' of b is dropped. For "C:\\x" and "/y": a slash is appended, "y" added, then
    // backslashes converted, giving "C:/x/y".
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    if (a.trimmed().isEmpty())
        return b;
    QString result = a;
    if (!result.endsWith(slash))
        result += slash;
    result += b.startsWith(slash) ? b.mid(1) : b;
    result.replace(backslash, slash);
    return result;
}

// Every part after the first loses all its leading slashes and empty parts are skipped, so exactly
// one slash joins neighbours: ["/a/", "\\b", "", "c"] gives "/a/", then "/a/b", then "/a/b/c". The
// first part keeps its leading slashes.
QString FileDirTools::joinPaths(const QStringList& parts)
{
    QString result;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QString part = parts.at(i);
        part.replace(backslash, slash);
        if (i > 0) {
            qsizetype start = 0;
            while (start < part.size() && part.at(start) == slash)
                ++start;
            part = part.mid(start);
        }
        if (part.isEmpty())
            continue;
        if (i > 0 && !result.endsWith(slash))
            result += slash;
        result += part;
    }
    return result;
}

// Plain concatenation: base must already end with a separator for the result to be a path.
QString FileDirTools::prefixIfRelative(const QString& base, const QString& path)
{
    return QFileInfo(path).isRelative() ? base + path : path;
}

// The prefix test is textual, not per component: "/ab/c" with oldPrefix "/a" joins newPrefix with
// "b/c".
QString FileDirTools::rebasePath(const QString& path, const QString& oldPrefix, const QString& newPrefix)
{
    if (!path.startsWith(oldPrefix))
        return path;
    return joinPath(newPrefix, path.mid(oldPrefix.size()));
}

// --- Parents and components ---

QString FileDirTools::parentPath(const QString& path, int levels)
{
    // One trailing separator is dropped first. Each positive level cuts at the last slash, and
    // running out returns empty: "/a/b/c/" with 1 gives "/a/b", and "a" with 1 gives "". A
    // negative level keeps the first components and the leading separators: "/a/b/c" with -2 gives
    // "/a/b". Zero returns the path with slashes normalised.
    if (path.isEmpty())
        return QString();
    QString result = path;
    if (endsWithSeparator(result))
        result.chop(1);
    result.replace(backslash, slash);
    if (levels < 0) {
        // Keep only the first -levels components.
        const QString lead = takeLeadingSeparators(result);
        const QStringList parts = result.split(slash);
        return lead + parts.mid(0, -levels).join(slash);
    }
    for (int i = 0; i < levels; ++i) {
        const qsizetype cut = result.lastIndexOf(slash);
        if (cut < 0)
            return QString();
        result.truncate(cut);
    }
    return result;
}

// Appends a slash even when the parent is empty, so "a" gives "/".
QString FileDirTools::parentFolderPath(const QString& path)
{
    return parentPath(path, 1) + slash;
}

// A negative count keeps the last -count components: "/a/b/c" with -1 gives "c", and with -2 gives
// "b/c". Asking for more components than exist returns the whole text. A positive count drops the
// first count components: "/a/b/c" with 1 gives "b/c".
QString FileDirTools::pathSection(const QString& path, int count)
{
    if (path.isEmpty())
        return QString();
    QString text = toForwardSlashes(path);
    stripTrailingSeparators(text);
    if (count < 0) {
        qsizetype position = text.size();
        for (int i = 0; i < -count; ++i) {
            // Once the slash found is at index 0, the next step yields -1 and the whole text is
            // returned.
            position = position > 0 ? text.lastIndexOf(slash, position - 1) : -1;
            if (position < 0)
                return text;
        }
        return text.mid(position + 1);
    }
    if (count == 0)
        return text;
    const QString lead = takeLeadingSeparators(text);
    for (int i = 0; i < count; ++i) {
        const qsizetype next = text.indexOf(slash);
        if (next < 0)
            return i == 0 ? lead + text : text;
        text = text.mid(next + 1);
    }
    return text;
}

// The separator is picked from the first character alone, so a path mixing both kinds is split at
// only one of them. The leading run stays on the first part: "\\\\srv\\share" gives ["\\\\srv",
// "share"], and "/" gives ["/"].
QStringList FileDirTools::splitPath(const QString& path)
{
    const QChar separator = path.startsWith(backslash) ? backslash : slash;
    qsizetype lead = 0;
    while (lead < path.size() && path.at(lead) == separator)
        ++lead;
    QStringList parts = path.mid(lead).split(separator, Qt::SkipEmptyParts);
    if (lead > 0) {
        if (parts.isEmpty())
            parts.append(path.left(lead));
        else
            parts.first().prepend(path.left(lead));
    }
    return parts;
}

// Only rooted text yields a folder: a leading "/", a drive like "C:\\" or "C:/", a "\\\\" network
// prefix, or a leading "../" or "..\\". The result runs through the last separator of either kind:
// "C:\\x\\y.txt" gives "C:\\x\\", while "a/b" gives "".
QString FileDirTools::folderPart(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QString();
    const bool rooted = trimmed.startsWith(slash)
        || (trimmed.size() > 2 && trimmed.at(1) == QLatin1Char(':') && isSeparator(trimmed.at(2)))
        || trimmed.startsWith(QLatin1String("\\\\"))
        || (trimmed.size() > 2 && trimmed.startsWith(QLatin1String("..")) && isSeparator(trimmed.at(2)));
    if (!rooted)
        return QString();
    const qsizetype last = std::max(trimmed.lastIndexOf(slash), trimmed.lastIndexOf(backslash));
    return last < 0 ? QString() : trimmed.left(last + 1);
}

// Returns the path unchanged whenever base is not a component-aligned prefix. "/a/b" against "/a"
// gives "b", and a path equal to base gives "".
QString FileDirTools::relativeTo(const QString& path, const QString& base)
{
    if (path.isEmpty() || base.isEmpty() || !path.startsWith(base))
        return path;
    // "/a" is no folder of "/ab/c": the base must end where a component does.
    if (!endsWithSeparator(base) && path.size() > base.size() && path.at(base.size()) != slash
        && path.at(base.size()) != backslash)
        return path;
    QString rest = path.mid(base.size());
    takeLeadingSeparators(rest);
    return rest;
}

bool FileDirTools::isInsideFolder(const QString& folder, const QString& path)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    QString folderAbsolute = QFileInfo(toForwardSlashes(folder)).absoluteFilePath();
    // "/a/" names the same folder as "/a".
    while (folderAbsolute.size() > 1 && folderAbsolute.endsWith(slash))
        folderAbsolute.chop(1);
    const QString pathAbsolute = QFileInfo(toForwardSlashes(path)).absoluteFilePath();
    // The root folder ends with its separator already and holds every other
    // absolute path.
    const QString prefix = folderAbsolute.endsWith(slash) ? folderAbsolute : folderAbsolute + QDir::separator();
    // The path must be strictly longer than the prefix, so a folder is never inside itself.
    return pathAbsolute.size() > prefix.size() && pathAbsolute.startsWith(prefix);
}

QString FileDirTools::folderIfPrefix(const QString& text, const QFileInfo& info)
{
    // QFileInfo::path() is "." for a bare name, so a bare name only matches text that starts with
    // ".".
    const QString folder = info.path();
    return text.startsWith(folder) ? folder : QString();
}

// --- Separators ---

QString FileDirTools::toForwardSlashes(const QString& path)
{
    QString result = path;
    result.replace(backslash, slash);
    return result;
}

void FileDirTools::ensureTrailingSlash(QString& path)
{
    // Only '/' counts here: "C:\\x\\" becomes "C:\\x\\/", and an empty string becomes "/".
    if (!path.endsWith(slash))
        path += slash;
}

void FileDirTools::ensureTrailingSlashes(QStringList& paths)
{
    for (QString& path : paths)
        ensureTrailingSlash(path);
}

void FileDirTools::stripTrailingSeparators(QString& path)
{
    qsizetype end = path.size();
    // Strips runs of both kinds, so "/" or "\\\\" becomes empty.
    while (end > 0 && isSeparator(path.at(end - 1)))
        --end;
    path.truncate(end);
}

void FileDirTools::stripTrailingSeparators(QStringList& paths)
{
    for (QString& path : paths)
        stripTrailingSeparators(path);
    // Entries that were only separators are now empty and are removed, so the list can shrink.
    paths.removeAll(QString());
}

QString FileDirTools::takeLeadingSeparators(QString& path)
{
    qsizetype count = 0;
    while (count < path.size() && isSeparator(path.at(count)))
        ++count;
    const QString taken = path.left(count);
    // The removed run is returned so that callers such as parentPath and pathSection can put the
    // root back.
    path.remove(0, count);
    return taken;
}

void FileDirTools::stripLeadingSeparators(QStringList& paths)
{
    for (QString& path : paths)
        takeLeadingSeparators(path);
    // As with trailing separators, entries that held only separators are dropped.
    paths.removeAll(QString());
}

bool FileDirTools::endsWithSeparator(const QString& path)
{
    return !path.isEmpty() && isSeparator(path.back());
}

bool FileDirTools::sameFolderText(const QString& a, const QString& b)
{
    QString first = a;
    QString second = b;
    ensureTrailingSlash(first);
    ensureTrailingSlash(second);
    // Purely textual and case-sensitive: "/a" equals "/a/", but "\\a" does not equal "/a".
    return first == second;
}

QString FileDirTools::collapseSlashes(const QString& path)
{
    // Only past the first character, so the "//" of a network path stays.
    if (path.size() < 3 || path.lastIndexOf(QLatin1String("//")) < 1)
        return path;
    // For "//srv//x" the first "/" is kept and "/srv//x" becomes "/srv/x", giving "//srv/x".
    QString rest = path.mid(1);
    rest.replace(repeatedSlashesPattern(), QStringLiteral("/"));
    return path.left(1) + rest;
}

QString FileDirTools::unescapeSpaces(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i > 0 && text.at(i) == backslash && i + 1 < text.size() && text.at(i + 1) == QLatin1Char(' '))
            continue;
        result += text.at(i);
    }
    return result;
}

// --- Suffixes and names ---

QString FileDirTools::lastSuffix(const QString& path)
{
    // Only '/' stops the backward scan: "a.b/c" has no suffix, but "a.b\\c" gives "b\\c". A
    // trailing dot gives an empty suffix.
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const QChar c = path.at(i);
        if (c == slash)
            break;
        if (c == QLatin1Char('.'))
            return path.mid(i + 1);
    }
    return QString();
}

QString FileDirTools::baseNameWithoutSuffix(const QString& path)
{
    // Cuts the last component at its last dot: "/d/x.tar.gz" gives "x.tar", and ".bashrc" gives
    // "".
    const QString name = pathSection(path, -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QString FileDirTools::pathWithoutSuffix(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // The dot must come after the last '/', so "/a.b/c" is returned unchanged.
    if (dot >= 0 && dot > path.lastIndexOf(slash))
        return path.left(dot);
    return path;
}

QString FileDirTools::removeSuffix(const QString& text, const QString& suffix)
{
    // The suffix is given without its dot: "x.txt" with "txt" gives "x".
    const QString ending = QLatin1Char('.') + suffix;
    return text.endsWith(ending) ? text.chopped(ending.size()) : text;
}

QString FileDirTools::joinSuffix(const QString& suffix, const QString& base)
{
    // The arguments are in suffix, base order: ("txt", "x") gives "x.txt".
    return QStringLiteral("%1.%2").arg(base, suffix);
}

QString FileDirTools::insertBeforeSuffix(const QString& path, const QString& insert)
{
    const QFileInfo info(path);
    // A bare name such as "a.txt" has "." as its folder, which is not its prefix, so no folder is
    // put back and the result is "a_1.txt".
    const QString folder = path.startsWith(info.path()) ? info.path() : QString();
    QString separator;
    // Only a separator joins folder and name; "/" itself as folder is followed by the name.
    if (!folder.isEmpty() && folder.size() < path.size() && isSeparator(path.at(folder.size())))
        separator = path.at(folder.size());
    const QString baseName = info.completeBaseName();
    if (baseName.isEmpty()) // a name that begins with its only dot: add at the end
        return folder + separator + info.fileName() + insert;
    // For "/d/a.tar.gz" with "_1", the complete base name "a.tar" and the last suffix "gz" give
    // "/d/a.tar_1.gz".
    QString result = folder + separator + baseName + insert;
    const QString suffix = info.suffix();
    if (!suffix.isEmpty())
        result += QLatin1Char('.') + suffix;
    return result;
}

namespace {

QString sanitized(const QString& text, bool replaceSeparators)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        // Each listed character is swapped for a fixed replacement. '*' becomes six characters, so
        // the result can outgrow its reserve.
        switch (c.unicode()) {
        case ':':
        case '|':
        case '?':
            result += QLatin1Char('_');
            break;
        case '*':
            result += QLatin1String("(star)");
            break;
        case '<':
            result += QLatin1Char('[');
            break;
        case '>':
            result += QLatin1Char(']');
            break;
        case '"':
            result += QLatin1Char('\'');
            break;
        case '/':
        case '\\':
            // Separators are replaced only for single names; sanitizedPath keeps them so the
            // folder structure survives.
            result += replaceSeparators ? QChar(QLatin1Char('_')) : c;
            break;
        default:
            result += c;
        }
    }
    return result;
}

} // namespace

QString FileDirTools::sanitizedFileName(const QString& name)
{
    return sanitized(name, true);
}

QString FileDirTools::sanitizedPath(const QString& path)
{
    return sanitized(path, false);
}

QString FileDirTools::uniqueFilePath(const QString& path)
{
    // A dangling symbolic link takes its name too: creating there would write
    // wherever the link points.
    if (!FileDirToolsInternal::existsAsEntry(path))
        return path;
    QString extension;
    QString stem;
    if (path.endsWith(QLatin1Char('.'))) {
        stem = path.chopped(1);
    } else {
        extension = nameExtension(path);
        stem = path.chopped(extension.size());
    }
    qint64 number = 1;
    const QRegularExpressionMatch match = numberedNamePattern().match(stem);
    if (match.hasMatch()) {
        bool ok = false;
        const int found = match.captured(1).toInt(&ok);
        if (ok) {
            // An existing " (N)" continues the count: when "/d/r (3).txt" is taken, "/d/r (4).txt"
            // is tried first. Digits too long for int leave the ending in place and start again at
            // 1.
            stem.truncate(match.capturedStart(0));
            number = qint64(found) + 1;
        }
    }
    QString candidate;
    for (int tries = 0; tries < maxNameTries; ++tries, ++number) {
        candidate = stem + QStringLiteral(" (%1)").arg(number) + extension;
        if (!FileDirToolsInternal::existsAsEntry(candidate))
            return candidate;
    }
    return candidate;
}

QString FileDirTools::copyNamePath(const QString& path)
{
    // A trailing dot keeps "." as the extension, so it reappears after the copy word.
    const QString extension = path.endsWith(QLatin1Char('.')) ? QStringLiteral(".") : nameExtension(path);
    QString stem = path.chopped(extension.size()).trimmed();
    const QString word = QObject::tr("copy");
    qint64 number = 2;
    // The word counts only in the name itself, never in a folder above it.
    const qsizetype nameStart = std::max(stem.lastIndexOf(slash), stem.lastIndexOf(backslash)) + 1;
    const qsizetype found = stem.lastIndexOf(word);
    const qsizetype at = found >= nameStart ? found : -1;
    // With no copy word in the name, the unnumbered "name copy.ext" is tried once before numbering
    // starts at 2.
    if (at < 0) {
        const QString candidate = stem + QLatin1Char(' ') + word + extension;
        if (!FileDirToolsInternal::existsAsEntry(candidate))
            return candidate;
    } else {
        const QRegularExpression numbered(QRegularExpression::escape(word) + QStringLiteral("\\s+\\d+$"));
        // The regular expression is applied from the start of the name. For "/d/r copy 3.txt" the
        // previous number 3 gives 4, and the stem becomes "/d/r". A bare "r copy" goes on to "r
        // copy 2".
        if (numbered.match(stem, nameStart).hasMatch()) {
            bool ok = false;
            const int previous = stem.mid(at + word.size()).trimmed().toInt(&ok);
            if (ok)
                number = qint64(previous) + 1;
        }
        stem = stem.left(at).trimmed();
    }
    QString candidate;
    for (int tries = 0; tries < maxNameTries; ++tries, ++number) {
        // The copy word is translated through QObject::tr, so the names depend on the active
        // translation.
        candidate = stem + QLatin1Char(' ') + word + QLatin1Char(' ') + QString::number(number) + extension;
        if (!FileDirToolsInternal::existsAsEntry(candidate))
            return candidate;
    }
    return candidate;
}

// --- Tests ---

bool FileDirTools::isShortcutPath(const QString& path)
{
    // The check is case-sensitive and needs ".lnk" at the end; the name ".lnk" on its own also
    // passes.
    return path.size() > 3 && path.endsWith(QLatin1String("lnk"))
        && path.at(path.size() - 4) == QLatin1Char('.');
}

bool FileDirTools::isShortcutSuffix(const QString& suffix)
{
    return suffix == QLatin1String("lnk");
}

bool FileDirTools::isOfficeLockFile(const QString& path)
{
    // Both conditions are needed: a name starting with "~$" and a hidden flag from QFileInfo.
    return pathSection(path, -1).startsWith(QLatin1String("~$")) && QFileInfo(path).isHidden();
}

bool FileDirTools::isSequenceUrl(const QString& text)
{
    // File URLs are refused first. Otherwise the scheme must start with the application name,
    // ignoring case, and the decoded host must be "sequence".
    if (text.startsWith(QLatin1String("file://"), Qt::CaseInsensitive))
        return false;
    const QUrl url(text, QUrl::TolerantMode);
    return url.scheme().toLower().startsWith(QCoreApplication::applicationName().toLower())
        && url.host(QUrl::FullyDecoded) == QLatin1String("sequence");
}

QStringList FileDirTools::filterSuffixes(const QString& filter)
{
    // Only the last parenthesised group counts: "Images (*.png *.jpg)" gives ["png", "jpg"], and
    // entries without "*." such as "*" are kept as they are.
    const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
    const qsizetype close = filter.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < 0 || close < open)
        return QStringList();
    QStringList suffixes = filter.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString& suffix : suffixes) {
        if (suffix.startsWith(QLatin1String("*.")))
            suffix.remove(0, 2);
    }
    return suffixes;
}

// --- Lists ---

void FileDirTools::removeNestedPaths(QStringList& paths, bool keepTrailingSeparators)
{
    // A trailing separator is added first so the prefix test matches whole components: "/a/" is no
    // prefix of "/ab/". Entries with no separator are left alone. The kind of separator added
    // follows the one the path contains, with '/' preferred.
    for (QString& path : paths) {
        if (path.contains(slash)) {
            if (!path.endsWith(slash))
                path += slash;
        } else if (path.contains(backslash) && !path.endsWith(backslash)) {
            path += backslash;
        }
    }
    QStringList kept;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        bool nested = false;
        // An entry is dropped when any other entry is a prefix of it, which takes a quadratic
        // number of comparisons.
        for (qsizetype j = 0; j < paths.size() && !nested; ++j)
            nested = j != i && paths.at(i).startsWith(paths.at(j));
        if (!nested)
            kept.append(paths.at(i));
    }
    paths = kept;
    if (!keepTrailingSeparators)
        stripTrailingSeparators(paths);
}

void FileDirTools::removePathsInside(QStringList& folders, QStringList& paths, bool keepTrailingSeparators)
{
    // The folders are modified in place and given trailing separators for the prefix test below;
    // they are stripped again at the end unless asked to keep them.
    removeNestedPaths(folders, true);
    QStringList kept;
    for (const QString& path : std::as_const(paths)) {
        const QChar separator = path.contains(backslash) ? backslash : slash;
        const qsizetype last = path.lastIndexOf(separator);
        bool inside = false;
        if (last >= 0) {
            // Only the folder part of the path, through its last separator, is compared. A path
            // without a separator is always kept, and "/a" is not inside the folder "/a".
            const QString folder = path.left(last + 1);
            for (const QString& candidate : std::as_const(folders)) {
                if (folder.startsWith(candidate)) {
                    inside = true;
                    break;
                }
            }
        }
        if (!inside)
            kept.append(path);
    }
    paths = kept;
    if (!keepTrailingSeparators)
        stripTrailingSeparators(folders);
}

QStringList FileDirTools::outermostPaths(const QStringList& paths)
{
    QStringList sorted = paths;
    // Sorting puts "/a" before "/a/b", so an outer folder is already kept when its contents are
    // checked. The result stays sorted.
    std::sort(sorted.begin(), sorted.end());
    QStringList result;
    for (const QString& path : std::as_const(sorted)) {
        bool inside = false;
        for (const QString& outer : std::as_const(result)) {
            if (path.startsWith(outer + slash)) {
                inside = true;
                break;
            }
        }
        if (!inside)
            result.append(path);
    }
    return result;
}

void FileDirTools::splitByTrailingSlash(const QStringList& paths, QStringList& files, QStringList& folders)
{
    for (const QString& path : paths) {
        // Only a trailing '/' marks a folder; entries ending in a backslash go to files. Both
        // lists are appended to, not cleared.
        if (path.endsWith(slash))
            folders.append(path);
        else
            files.append(path);
    }
}

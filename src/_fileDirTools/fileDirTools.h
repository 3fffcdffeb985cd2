#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QFileInfo>
#include <QString>
#include <QStringList>

// Static file and folder operations of the file library. The implementation
// is split by topic into fileDirTools*.cpp files beside this header.
class FileDirTools
{
    Q_DECLARE_TR_FUNCTIONS(FileDirTools)

public:
    FileDirTools() = delete;

    // --- Error texts (errno) ---
    // text, a blank, the system's message for the code ("Unknown Error" when
    // there is none) and the code as a signed decimal number in brackets.
    static QString appendErrorText(const QString& text, unsigned code);
    // The same with the calling thread's errno, read before anything else.
    static QString appendLastErrorText(const QString& text);

    // --- Writing whole files ---
    // Replace the whole content; UTF-8, line ends as the text holds them. The
    // folder must exist. False (with a debug line) when the file does not open
    // or the data does not reach it.
    static bool writeTextFile(const QString& path, const QString& text);
    static bool writeTextFileWithBom(const QString& path, const QString& text);
    static bool writeBinaryFile(const QString& path, const QByteArray& bytes);

    // --- Revealing a file in the file manager ---
    // Shows the item selected in the file manager; a leading "file://" is
    // dropped and an empty path does nothing. Returns at once, reports nothing.
    static void revealInExplorer(const QString& path);
    // The same without the test for an empty path.
    static void revealInExplorerUnchecked(const QString& path);

    // --- Opening files with checks and retries ---

    // --- Copying, moving and removing ---

    // --- Reading whole files, decoding text, creating text files ---

    // --- Path text operations ---
    // "/" is the separator; a backslash is turned into "/" where noted.
    static QString joinPath(const QString& a, const QString& b);
    static QString joinPaths(const QStringList& parts);
    static QString prefixIfRelative(const QString& base, const QString& path);
    static QString rebasePath(const QString& path, const QString& oldPrefix, const QString& newPrefix);

    static QString parentPath(const QString& path, int levels = 1);
    static QString parentFolderPath(const QString& path);
    static QString pathSection(const QString& path, int count);
    static QStringList splitPath(const QString& path);
    static QString folderPart(const QString& text);
    static QString relativeTo(const QString& path, const QString& base);
    static bool isInsideFolder(const QString& folder, const QString& path);
    static QString folderIfPrefix(const QString& text, const QFileInfo& info);

    static QString toForwardSlashes(const QString& path);
    static void ensureTrailingSlash(QString& path);
    static void ensureTrailingSlashes(QStringList& paths);
    static void stripTrailingSeparators(QString& path);
    static void stripTrailingSeparators(QStringList& paths);
    static QString takeLeadingSeparators(QString& path);
    static void stripLeadingSeparators(QStringList& paths);
    static bool endsWithSeparator(const QString& path);
    static bool sameFolderText(const QString& a, const QString& b);
    static QString collapseSlashes(const QString& path);
    static QString unescapeSpaces(const QString& text);

    static QString lastSuffix(const QString& path);
    static QString baseNameWithoutSuffix(const QString& path);
    static QString pathWithoutSuffix(const QString& path);
    static QString removeSuffix(const QString& text, const QString& suffix);
    static QString joinSuffix(const QString& suffix, const QString& base);
    static QString insertBeforeSuffix(const QString& path, const QString& insert);
    static QString sanitizedFileName(const QString& name);
    static QString sanitizedPath(const QString& path);
    // A name that nothing uses yet: "name (N).ext".
    static QString uniqueFilePath(const QString& path);
    // "name copy.ext", then "name copy N.ext".
    static QString copyNamePath(const QString& path);

    static bool isShortcutPath(const QString& path);
    static bool isShortcutSuffix(const QString& suffix);
    static bool isOfficeLockFile(const QString& path);
    static bool isSequenceUrl(const QString& text);
    static QStringList filterSuffixes(const QString& filter);

    static void removeNestedPaths(QStringList& paths, bool keepTrailingSeparators);
    static void removePathsInside(QStringList& folders, QStringList& paths, bool keepTrailingSeparators);
    static QStringList outermostPaths(const QStringList& paths);
    static void splitByTrailingSlash(const QStringList& paths, QStringList& files, QStringList& folders);

    // --- Path facts: kinds, volumes, identity, times, sizes ---

    // --- Permissions and writability ---

    // --- Special folders and application paths ---

    // --- Folder listings ---
};

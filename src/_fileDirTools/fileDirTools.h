#pragma once

#include <QByteArray>
#include <QCoreApplication>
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

    // --- Opening files with checks and retries ---

    // --- Copying, moving and removing ---

    // --- Reading whole files, decoding text, creating text files ---

    // --- Path text operations ---

    // --- Path facts: kinds, volumes, identity, times, sizes ---

    // --- Permissions and writability ---

    // --- Special folders and application paths ---

    // --- Folder listings ---
};

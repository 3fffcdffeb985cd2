#pragma once

#include <QByteArray>
#include <QString>

// The settings file on the disk: read only when it is safe to, and the file
// its links lead to.
namespace SettingsFile {

// Anything larger is not a settings file anyone wrote by hand or by program.
constexpr qint64 maximumSize = 16 * 1024 * 1024;

enum FileRead { Missing, Read, Refused };

// The settings file's bytes when it may be used: a regular file (or a link
// to one) of at most maximumSize bytes whose stored values can be read
// safely. Never waits, in case the file is swapped for a FIFO between the
// looks. Refused with why.
FileRead read(const QString& fileName, QByteArray& bytes, QString& why);

// The file that path names once every link on the way to it is followed,
// whether or not it is there (missing says which). Empty for a chain of
// links too long to follow.
QString linkedFile(const QString& path, bool& missing);

} // namespace SettingsFile

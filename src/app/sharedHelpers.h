#pragma once

#include <QString>
#include <QStringList>

// The comma-separated names of an enumeration's value list, each trimmed;
// count only reserves room.
QStringList enumNames(const char* names, int count);

// The ProductVersion text of a program file's version resource, looked up
// under its first translation; empty when there is none.
QString fileProductVersion(const QString& path);

// The moment of compilation as yyyyMMdd.hhmmss.
QString buildStamp();

namespace SharedHelpersInternal {
// buildStamp from compiler texts in the form of __DATE__ ("Mar  5 2026") and __TIME__ ("09:07:03").
QString buildStampOf(const QString& date, const QString& time);
} // namespace SharedHelpersInternal

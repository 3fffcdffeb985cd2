#pragma once

#include <QByteArray>
#include <QSettings>
#include <QStringList>

// What a fresh QSettings reads from a settings text, and whether a write's
// new text reads as its old one with exactly the change: the check every
// settings write passes before its file is replaced. Texts are read from
// files in memory, so nothing is written anywhere; the last text read is
// kept, since a write starts from the text the one before it left.
namespace SettingsCheck {

// What QSettings reads from bytes, by the key QSettings looks each value up
// by ("/a_" in the file is the key "a_"). A value stored by a type name this
// process does not know is read as its text, so that Qt prints nothing for
// it. useLast: the last text read (or remembered) is taken from memory and
// this one kept. False with why when QSettings could not read them: no file
// in memory could be had, or QSettings could not open it (no /proc, no
// descriptor left), which it would take for a missing file, read as empty.
bool readByQt(const QByteArray& bytes, QSettings::SettingsMap& values, QString& why, bool useLast = true);

// Keeps bytes and what QSettings reads from them as the last text read.
void remember(const QByteArray& bytes, const QSettings::SettingsMap& values);

// Whether QSettings reads the changed text (actual) as the old one
// (expected) with exactly the removals (full keys, with what lies below
// them) and the written entries applied; every other value the same.
bool changeIsExact(QSettings::SettingsMap expected, const QSettings::SettingsMap& actual,
                   const QStringList& removals, const QSettings::SettingsMap& written);

} // namespace SettingsCheck

#pragma once

#include <QByteArray>
#include <QSettings>
#include <QStringList>

#include <future>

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

// readByQt(bytes, values, why) begun at once and ended by result(): apart
// from the calling thread, which goes on meanwhile, unless the text is short,
// was the last one read or holds a stored value ("@Variant(") of a type that
// only the GUI thread may decode (an image, a cursor), which is then read by
// result() in the calling thread. The destructor waits for it.
class Reading
{
public:
    explicit Reading(const QByteArray& bytes);
    ~Reading();
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    // What readByQt(bytes, values, why) gives: the reading begun, where it
    // was of the same bytes, else one made now.
    bool result(const QByteArray& bytes, QSettings::SettingsMap& values, QString& why);

private:
    struct Outcome
    {
        bool read = false;
        QSettings::SettingsMap values;
        QString why;
    };
    QByteArray text;
    std::future<Outcome> pending;
};

// Keeps bytes and what QSettings reads from them as the last text read.
void remember(const QByteArray& bytes, const QSettings::SettingsMap& values);

// Whether QSettings reads the changed text (actual) as the old one
// (expected) with exactly the removals (full keys, with what lies below
// them) and the written entries applied; every other value the same.
bool changeIsExact(QSettings::SettingsMap expected, const QSettings::SettingsMap& actual,
                   const QStringList& removals, const QSettings::SettingsMap& written);

} // namespace SettingsCheck

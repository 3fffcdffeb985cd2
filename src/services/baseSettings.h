#pragma once

#include "services/settingsFile.h"

#include <QList>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantHash>

#include <utility>

// Grouped access to the product's INI settings file, the one the desktop
// application itself reads and writes (Korvanta/Quillara.ini below the user's
// configuration folder). A short-lived value: make one, use a few keys, let it
// go. The group stack is the object's own; QSettings' groups are entered only
// for the duration of one operation.
//
// When the settings path exists but is not a regular file (a FIFO, a device,
// a folder) or is larger than maximumFileSize, the object has no QSettings at
// all: reads give the caller's defaults and writes are dropped with a debug
// line naming the path. The file is then never opened, so a FIFO cannot block
// the program and a device cannot be read without end.
//
// The file is parsed by QSettings only once something is read through the
// object; an object that only writes never has it parsed.
//
// The file is shared with the desktop application, which stores values of
// types this process cannot decode. So QSettings only reads it here; a write
// or removal changes only its own entries in the file's text, spelled as
// QSettings spells them, under the lock QSettings writes under, and leaves
// every other line as it was.
class BaseSettings
{
public:
    BaseSettings();
    virtual ~BaseSettings();
    BaseSettings(const BaseSettings&) = delete;
    BaseSettings& operator=(const BaseSettings&) = delete;

    // Anything larger is not a settings file anyone wrote by hand or by
    // program; it is left alone.
    static constexpr qint64 maximumFileSize = SettingsFile::maximumSize;

    // The INI file of the organisation and the application (the running
    // application's name when applicationName is empty), computed without
    // opening anything.
    static QString settingsFilePath(const QString& applicationName);
    // A new QSettings over that file without parent and without fallbacks, or
    // nullptr when the path is not a regular file of a sane size (see above).
    // Only that one file is ever read: no organisation-wide or system-wide file.
    static QSettings* createQSettings(const QString& applicationName);

    void beginGroup(const QString& group);
    // Does nothing on an empty stack.
    void endGroup();
    void clearGroups();
    QStringList groups() const;
    QString prefix() const;

    bool contains(const QString& key) const;
    // The default also when the stored value decodes to nothing.
    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    // The key's value converted as Qt converts it, so that every reader of
    // the file agrees: text is false only when empty, "0" or "false" (any
    // case), true otherwise. The default when the key is absent.
    bool boolValue(const QString& key, bool defaultValue) const;
    // A QDateTime is stored as its UTC text in ISO 8601, never in QSettings'
    // binary form, so that other readers of the file can parse it.
    virtual void setValue(const QString& key, const QVariant& value);

    // Removes the entry or, for a path ending in "/", the group the path
    // names, but only when every group element of the path exists. An empty
    // path with an empty group stack removes nothing.
    void remove(const QString& path);
    void removeIfPresent(const QString& path);

    QStringList allKeys() const;
    QStringList childGroups() const;
    QStringList childKeys() const;
    bool hasGroup(const QString& path);

    // Arrays in QSettings' layout (key/size and key/1/..., key/2/...). A read
    // stops at the last element present in the file, whatever size says.
    QList<QVariantHash> readArray(const QString& key) const;
    void writeArray(const QString& key, const QList<QVariantHash>& items);
    QVariantList readValueArray(const QString& key) const;
    void writeValueArray(const QString& key, const QVariantList& values);
    QStringList readStringList(const QString& key) const;
    void writeStringList(const QString& key, const QStringList& values);

    QString fileName() const;
    QSettings::Format format() const;
    // False when no file backs this object (see the class comment).
    bool isBacked() const;

protected:
    QString prefixedKey(const QString& key) const;
    // Whether the last write or removal through this object is in the file
    // (or had nothing to change); false when it was dropped.
    bool lastWriteLanded() const { return landed; }

private:
    // A full key and the value QSettings would be given for it.
    using Assignment = std::pair<QString, QVariant>;

    // Puts each assignment into the file as QSettings spells it, after
    // removing each of removals (full keys) with what lies below it, and
    // changes nothing else in the file. False, with a debug line naming
    // what, when nothing was written.
    bool writeEntries(const QList<Assignment>& assignments, const QStringList& removals, const QString& what);

    // Rereads the file after a write of this object's own.
    void refresh() const;
    void enterGroups() const;
    void leaveGroups() const;
    void rebuildPrefix();

    QStringList groupStack;
    QString groupPrefix;
    QString path;
    // The QSettings the file is read through, made at the first read: an
    // object that only writes never has the file parsed for it.
    QSettings* reader() const;

    mutable QPointer<QSettings> settings;
    mutable bool opened = false;
    // Whether the file could be used, as the last write found it, before
    // anything was read through the object (-1: no write yet).
    mutable int usableForWrites = -1;
    mutable bool stale = false;
    bool landed = false;
};

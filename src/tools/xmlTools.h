#pragma once

#include "tools/temporaryPath.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNode>
#include <QFile>
#include <QList>
#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <memory>

// A stream reader fed with bytes, text, a C string or a device. The declared
// encoding name is upper-cased before parsing; a text longer than
// largeTextLimit units is parsed from a temporary UTF-8 file, whose
// declaration is rewritten to say UTF-8, instead of from memory.
class XmlReader : public QXmlStreamReader
{
public:
    static constexpr qsizetype largeTextLimit = 1048576;

    explicit XmlReader(const QByteArray& data);
    explicit XmlReader(const QString& text);
    explicit XmlReader(QIODevice* device);
    explicit XmlReader(const char* data);
    ~XmlReader();

    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;

    void setData(const QByteArray& data);
    void setText(QString text);
    void readThroughTemporaryFile(const QString& text);
    // Nothing for null; otherwise starts over with everything the device has.
    void readFrom(QIODevice* device);
    // Drops the temporary file; the reader then holds no data.
    void releaseDevice();

private:
    void dropTemporaryFile();

    std::unique_ptr<QFile> file;
    std::unique_ptr<TemporaryPath> temporaryPath;
};

// The simple element-per-value XML: an empty value is never written, so it
// reads back like a missing element. Names compare case-sensitively.
class XmlTools
{
public:
    static void appendTextElement(QDomDocument& doc, QDomNode& parent, const QString& name, const QString& text);
    static void appendIntElement(QDomDocument& doc, QDomNode& parent, const QString& name, int value);
    static void appendBoolElement(QDomDocument& doc, QDomNode& parent, const QString& name, bool value);

    static void writeTextElement(QXmlStreamWriter& writer, const QString& name, const QString& text);
    static void writeIntElement(QXmlStreamWriter& writer, const QString& name, int value);
    static void writeBoolElement(QXmlStreamWriter& writer, const QString& name, bool value);

    // Read the current element's text and step past its end; a non-number is 0.
    static void readText(QXmlStreamReader& reader, QString& out);
    static void readInt(QXmlStreamReader& reader, int& out);
    static void readBool(QXmlStreamReader& reader, bool& out);
    static void readText(const QDomElement& element, QString& out);
    static void readInt(const QDomElement& element, int& out);
    static void readBool(const QDomElement& element, bool& out);

    // "3,,x,7" gives 3, 0, 7.
    static QList<int> intListFromText(const QString& text);
    static QString intListToText(const QList<int>& values);

    // Walks forward, across element boundaries, to a start element named
    // name. False at an error or the end.
    static bool findStartElement(const QString& name, QXmlStreamReader& reader);
    // Looks among the following siblings only; false at the parent's end
    // element, which stays the current token.
    static bool findChildElement(const QString& name, QXmlStreamReader& reader);
    // Leaves the reader after the current element, however deep it nests.
    static void skipElement(QXmlStreamReader& reader);
    static void skipWhitespace(QXmlStreamReader& reader);

    // Drops what XML 1.0 does not allow in text, lone surrogates included.
    static void removeInvalidCharacters(QString& text);
    // "&" not starting a reference of 1-10 letters or digits (after an
    // optional "#") and ";" becomes "&amp;".
    static void escapeBareAmpersands(QString& text);
};

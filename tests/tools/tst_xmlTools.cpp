/*
 * Tests XmlTools helpers and XmlReader, a QXmlStreamReader that takes text, bytes or a device.
 * Text longer than XmlReader::largeTextLimit is written to a temporary file in
 * FileDirTools::temporaryFolderPath and read through device(); an encoding named in its
 * declaration is reported as UTF-8 there. That file is deleted when new input is set, on
 * releaseDevice, or when the reader goes away. The other tests cover DOM and stream writing and
 * reading of text, int and bool elements, comma-separated int lists, navigation over nested and
 * malformed input, and text cleanup by escaping and by removing invalid characters.
 */
#include "testSupport.h"

#include "_fileDirTools/fileDirTools.h"
#include "tools/xmlTools.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

namespace {

// A document of exactly size units: declaration, <a>, filler, </a>.
QString documentOfSize(const QString& declaration, QChar filler, qsizetype size)
{
    // Example: with no declaration, the head is 3 units and the tail 4, so size 10 leaves 3 filler
    // characters. size must be at least head plus tail.
    const QString head = declaration + QStringLiteral("<a>");
    const QString tail = QStringLiteral("</a>");
    return head + QString(size - head.size() - tail.size(), filler) + tail;
}

// On failure the returned text names the reader's error, so a QCOMPARE on it shows why the element
// was not found.
QString readFirstElementText(QXmlStreamReader& reader)
{
    if (!XmlTools::findStartElement(QStringLiteral("a"), reader))
        return QStringLiteral("<not found: %1>").arg(reader.errorString());
    return reader.readElementText();
}

QStringList temporaryFiles()
{
    // Hidden and system entries are listed too, so a leftover temporary file is found whatever its
    // name.
    return QDir(FileDirTools::temporaryFolderPath()).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

class TestXmlTools : public QObject
{
    Q_OBJECT

private slots:
    void declaredEncoding_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("documentEncoding");
        QTest::addColumn<QString>("text");

        // documentEncoding is reported in upper case, whatever case the declaration used.
        QTest::newRow("lower-case utf-8") << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><a>x\xc3\xa9</a>")
                                          << "UTF-8" << QStringLiteral("x\u00e9");
        // Without an encoding attribute, documentEncoding is empty.
        QTest::newRow("no encoding attribute") << QByteArray("<?xml version=\"1.0\"?><a>y</a>") << "" << "y";
        // Bytes are taken as UTF-8 whatever the declaration claims.
        QTest::newRow("declared latin-1") << QByteArray("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>\xc3\xa9</a>")
                                          << "ISO-8859-1" << QStringLiteral("\u00e9");
        QTest::newRow("unknown encoding") << QByteArray("<?xml version=\"1.0\" encoding=\"x-no-such\"?><a>z</a>")
                                          << "X-NO-SUCH" << "z";
        // A leading byte order mark is passed over before the declaration is read.
        QTest::newRow("after byte order mark") << QByteArray("\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"utf-8\"?><a>b</a>")
                                               << "UTF-8" << "b";
    }
    void declaredEncoding()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, documentEncoding);
        QFETCH(QString, text);

        XmlReader fromBytes(data);
        // The first token is StartDocument, after which documentEncoding holds the declared name.
        QCOMPARE(fromBytes.readNext(), QXmlStreamReader::StartDocument);
        QCOMPARE(fromBytes.documentEncoding().toString(), documentEncoding);
        QCOMPARE(readFirstElementText(fromBytes), text);

        // The same bytes, read through a QBuffer, must give the same text. device() reports null
        // for this reader, as the last check expects.
        QBuffer buffer(&data);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        XmlReader fromDevice(&buffer);
        QCOMPARE(readFirstElementText(fromDevice), text);
        QVERIFY(!fromDevice.device());
    }

    // Only the declaration's own encoding name is rewritten, in memory and
    // through the temporary file alike; the content stays as it was.
    void onlyTheDeclarationIsRewritten_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("encoding");      // as the reader reports it, in memory
        // This differs from encoding only where a declaration names another encoding: the file
        // copy then reports UTF-8, the form its text is written in, and the non-ASCII text still
        // reads back.
        QTest::addColumn<QString>("largeEncoding"); // through the temporary file
        QTest::addColumn<QString>("text");

        // Text that looks like an encoding attribute appears in element text, in a processing
        // instruction and in a comment, and none of it may be rewritten.
        const QString content = QStringLiteral("encoding=\"abc\"");
        QTest::newRow("no encoding declared") << "<?xml version=\"1.0\"?><a>" + content + "</a>" << "" << ""
                                              << content;
        QTest::newRow("encoding declared too") << "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>" + content + "</a>"
                                               << "UTF-8" << "UTF-8" << content;
        QTest::newRow("no declaration") << "<a>" + content + "</a>" << "" << "" << content;
        QTest::newRow("encoding in a processing instruction")
            << "<?xml version=\"1.0\"?><?pi " + content + "?><a>" + content + "</a>" << "" << "" << content;
        QTest::newRow("encoding in a comment after the declaration")
            << "<?xml version=\"1.0\" standalone=\"yes\"?>\n<!-- " + content + " --><a>" + content + "</a>" << ""
            << "" << content;
        // A line break inside the declaration is still the declaration.
        QTest::newRow("declaration over two lines")
            << QStringLiteral("<?xml version=\"1.0\"\n encoding=\"iso-8859-1\"?><a>\u00e9</a>") << "ISO-8859-1"
            << "UTF-8" << QStringLiteral("\u00e9");
    }
    void onlyTheDeclarationIsRewritten()
    {
        QFETCH(QString, document);
        QFETCH(QString, encoding);
        QFETCH(QString, largeEncoding);
        QFETCH(QString, text);

        // Each row runs once through the temporary file and once in memory.
        for (const bool large : {true, false}) {
            // A comment after the root element takes the text past the limit.
            const QString padding = QStringLiteral("<!--") + QString(XmlReader::largeTextLimit, QLatin1Char(' '))
                                    + QStringLiteral("-->");
            // device() is non-null exactly when the padded text goes through the temporary file.
            XmlReader reader(large ? document + padding : document);
            QCOMPARE(reader.device() != nullptr, large);
            QCOMPARE(reader.readNext(), QXmlStreamReader::StartDocument);
            QCOMPARE(reader.documentEncoding().toString(), large ? largeEncoding : encoding);
            QCOMPARE(readFirstElementText(reader), text);
            // Reading on to the end checks that the padding comment and the declaration parse
            // without error.
            while (!reader.atEnd())
                reader.readNext();
            QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        }
    }

    void largeTextGoesThroughTemporaryFile_data()
    {
        QTest::addColumn<QString>("declaration");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("throughFile");

        const QString latin1 = QStringLiteral("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>");
        const QString utf16 = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
        // Text exactly at the limit stays in memory; one unit more goes to the file.
        QTest::newRow("at the limit") << latin1 << XmlReader::largeTextLimit << false;
        QTest::newRow("one unit more, declared latin-1") << latin1 << XmlReader::largeTextLimit + 1 << true;
        QTest::newRow("one unit more, declared UTF-16") << utf16 << XmlReader::largeTextLimit + 1 << true;
        // Without any declaration, the file's bytes are read as UTF-8, the XML default.
        QTest::newRow("one unit more, no declaration") << QString() << XmlReader::largeTextLimit + 1 << true;
    }
    void largeTextGoesThroughTemporaryFile()
    {
        QFETCH(QString, declaration);
        QFETCH(qsizetype, size);
        QFETCH(bool, throughFile);

        // Non-ASCII filler: the file is UTF-8, so a declaration naming
        // anything else would garble it.
        const QString text = documentOfSize(declaration, QChar(0x00e9), size);
        // documentOfSize counts UTF-16 units, and é is one unit, so the size is exact.
        QCOMPARE(text.size(), size);
        // Files in the temporary folder are listed before and compared afterwards, so no file may
        // be left behind.
        const QStringList before = temporaryFiles();
        QString filePath;
        {
            XmlReader reader(text);
            QCOMPARE(reader.device() != nullptr, throughFile);
            if (throughFile) {
                auto* file = qobject_cast<QFile*>(reader.device());
                QVERIFY(file);
                filePath = file->fileName();
                QVERIFY(QFileInfo::exists(filePath));
                // The file is created directly in the application's temporary folder.
                QCOMPARE(QFileInfo(filePath).absolutePath(), QFileInfo(FileDirTools::temporaryFolderPath()).absoluteFilePath());
            }
            const QString body = readFirstElementText(reader);
            // 7 is the length of <a> plus </a>. For example, with no declaration and size
            // largeTextLimit + 1, the body is largeTextLimit - 6 characters.
            QCOMPARE(body.size(), size - declaration.size() - 7);
            QVERIFY(body == QString(body.size(), QChar(0x00e9)));
            QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        }
        // Once the reader has gone out of scope, its file must be deleted.
        if (throughFile)
            QVERIFY(!QFileInfo::exists(filePath));
        QCOMPARE(temporaryFiles(), before);
    }

    void newInputAndReleaseDropTheFileSafely()
    {
        const QString first = documentOfSize(QString(), QLatin1Char('1'), XmlReader::largeTextLimit + 10);
        const QString second = documentOfSize(QString(), QLatin1Char('2'), XmlReader::largeTextLimit + 20);

        XmlReader reader(first);
        QVERIFY(XmlTools::findStartElement(QStringLiteral("a"), reader));
        // The first large input is already being read from its temporary file.
        const QString firstPath = qobject_cast<QFile*>(reader.device())->fileName();

        // New large input mid-parse: the old file goes, parsing starts over.
        reader.setText(second);
        QVERIFY(!QFileInfo::exists(firstPath));
        const QString secondPath = qobject_cast<QFile*>(reader.device())->fileName();
        // The new input gets a new file instead of reusing the old path.
        QVERIFY(secondPath != firstPath);
        QVERIFY(XmlTools::findStartElement(QStringLiteral("a"), reader));
        QCOMPARE(reader.readNext(), QXmlStreamReader::Characters);

        // Released mid-parse: the reader must not go on reading a deleted file.
        reader.releaseDevice();
        QVERIFY(!reader.device());
        QVERIFY(!QFileInfo::exists(secondPath));
        reader.readNext();
        QVERIFY(reader.atEnd() || reader.hasError());
        // A second release, with no device left, is expected to do nothing.
        reader.releaseDevice();

        // clear resets the stream state, after which small text parses normally.
        reader.clear();
        reader.setText(QStringLiteral("<a>ok</a>"));
        QCOMPARE(readFirstElementText(reader), QStringLiteral("ok"));

        // Small input replaces a large one still being read.
        reader.setText(first);
        // Setting the large input again creates another temporary file.
        const QString thirdPath = qobject_cast<QFile*>(reader.device())->fileName();
        QVERIFY(XmlTools::findStartElement(QStringLiteral("a"), reader));
        reader.setText(QStringLiteral("<a>small</a>"));
        QVERIFY(!reader.device());
        QVERIFY(!QFileInfo::exists(thirdPath));
        QCOMPARE(readFirstElementText(reader), QStringLiteral("small"));
    }

    void failedTemporaryFileLeavesNoData()
    {
        // The large first input already sits in a temporary file inside this folder.
        const QString folder = FileDirTools::temporaryFolderPath();
        XmlReader reader(documentOfSize(QString(), QLatin1Char('x'), XmlReader::largeTextLimit + 1));
        QVERIFY(XmlTools::findStartElement(QStringLiteral("a"), reader));
        QVERIFY(reader.device());

        // A plain file where the temporary folder should be: even root cannot
        // create anything below it.
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The guard puts the folder back when the test function leaves, even when a failed check
        // leaves early.
        auto restore = qScopeGuard([&] {
            QFile::remove(folder);
            QDir().mkpath(folder);
        });

        // The failed write is logged at debug level. ignoreMessage expects that message and keeps
        // it out of the output.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("XmlReader: could not write the temporary file"));
        reader.setText(documentOfSize(QString(), QLatin1Char('y'), XmlReader::largeTextLimit + 2));
        // With no file, the reader holds neither the new text nor the old input: the first token
        // is Invalid with a premature-end error.
        QVERIFY(!reader.device());
        QCOMPARE(reader.readNext(), QXmlStreamReader::Invalid);
        QCOMPARE(reader.error(), QXmlStreamReader::PrematureEndOfDocumentError);
        // The reader did not replace the blocking file.
        QVERIFY(QFileInfo(folder).isFile());
    }

    void domAndStreamValuesRoundTrip()
    {
        QDomDocument doc;
        QDomNode root = doc.appendChild(doc.createElement(QStringLiteral("root")));
        // The DOM output escapes < and & as entities and leaves > as it is.
        XmlTools::appendTextElement(doc, root, QStringLiteral("name"), QStringLiteral("a <b> & c"));
        // An empty text gives no element at all, in both writers, as the later checks show.
        XmlTools::appendTextElement(doc, root, QStringLiteral("empty"), QString());
        XmlTools::appendIntElement(doc, root, QStringLiteral("count"), -42);
        // Bools are written as 1 and 0.
        XmlTools::appendBoolElement(doc, root, QStringLiteral("on"), true);
        XmlTools::appendBoolElement(doc, root, QStringLiteral("off"), false);
        QCOMPARE(doc.toString(-1),
                 QStringLiteral("<root><name>a &lt;b> &amp; c</name><count>-42</count><on>1</on><off>0</off></root>"));

        QString streamed;
        QXmlStreamWriter writer(&streamed);
        writer.writeStartElement(QStringLiteral("root"));
        XmlTools::writeTextElement(writer, QStringLiteral("name"), QStringLiteral("a <b> & c"));
        XmlTools::writeTextElement(writer, QStringLiteral("empty"), QString());
        XmlTools::writeIntElement(writer, QStringLiteral("count"), -42);
        XmlTools::writeBoolElement(writer, QStringLiteral("on"), true);
        XmlTools::writeBoolElement(writer, QStringLiteral("off"), false);
        writer.writeEndElement();
        QVERIFY(!streamed.contains(QStringLiteral("empty")));

        // Both forms read back the same values through both readers.
        for (const QString& xml : {doc.toString(-1), streamed}) {
            QDomDocument parsed;
            QVERIFY(parsed.setContent(xml));
            const QDomElement top = parsed.documentElement();
            QString name;
            int count = 0;
            bool on = false;
            // off starts true, and name, count and on start with other values too, so each read
            // has to set its target.
            bool off = true;
            XmlTools::readText(top.firstChildElement(QStringLiteral("name")), name);
            XmlTools::readInt(top.firstChildElement(QStringLiteral("count")), count);
            XmlTools::readBool(top.firstChildElement(QStringLiteral("on")), on);
            XmlTools::readBool(top.firstChildElement(QStringLiteral("off")), off);
            QCOMPARE(name, QStringLiteral("a <b> & c"));
            QCOMPARE(count, -42);
            QVERIFY(on);
            QVERIFY(!off);
            QVERIFY(top.firstChildElement(QStringLiteral("empty")).isNull());

            XmlReader reader(xml);
            QVERIFY(XmlTools::findStartElement(QStringLiteral("name"), reader));
            XmlTools::readText(reader, name);
            QCOMPARE(name, QStringLiteral("a <b> & c"));
            // findChildElement moves on from the current position to the next sibling with that
            // name.
            QVERIFY(XmlTools::findChildElement(QStringLiteral("count"), reader));
            XmlTools::readInt(reader, count);
            QCOMPARE(count, -42);
            QVERIFY(XmlTools::findChildElement(QStringLiteral("on"), reader));
            XmlTools::readBool(reader, on);
            QVERIFY(on);
            QVERIFY(XmlTools::findChildElement(QStringLiteral("off"), reader));
            XmlTools::readBool(reader, off);
            QVERIFY(!off);
            // After the last read, the reader stands on an end element.
            QVERIFY(reader.isEndElement());
        }

        // A non-number reads as 0 / false.
        XmlReader reader(QStringLiteral("<r><n>x</n><b>yes</b></r>"));
        int number = 5;
        bool flag = true;
        QVERIFY(XmlTools::findStartElement(QStringLiteral("n"), reader));
        XmlTools::readInt(reader, number);
        QVERIFY(XmlTools::findStartElement(QStringLiteral("b"), reader));
        // A word such as yes reads as false.
        XmlTools::readBool(reader, flag);
        QCOMPARE(number, 0);
        QVERIFY(!flag);
    }

    void intLists_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<QString>("written");

        // Empty parts are skipped, but a part that is not a number is kept as 0. Writing joins the
        // values with commas.
        QTest::newRow("empty part skipped, x is 0") << "3,,x,7" << QList<int>{3, 0, 7} << "3,0,7";
        QTest::newRow("empty") << "" << QList<int>{} << "";
        // A lone leading or trailing comma adds nothing.
        QTest::newRow("negative and lone comma") << ",-1," << QList<int>{-1} << "-1";
        // A number beyond int range becomes 0 and does not fail the list.
        QTest::newRow("overflow is 0") << "99999999999,2" << QList<int>{0, 2} << "0,2";
    }
    void intLists()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, values);
        QFETCH(QString, written);
        QCOMPARE(XmlTools::intListFromText(text), values);
        QCOMPARE(XmlTools::intListToText(values), written);
    }

    void navigation()
    {
        const QString xml = QStringLiteral("<root>\n  <a><x/><b>in</b></a>\n  <b>out</b>\n  <c/>\n</root>");

        // The search for a start element crosses into nested elements.
        XmlReader deep(xml);
        // findStartElement goes into <a> and finds the nested <b> before the later one.
        QVERIFY(XmlTools::findStartElement(QStringLiteral("b"), deep));
        QCOMPARE(deep.readElementText(), QStringLiteral("in"));

        // The search among children skips <a> whole.
        XmlReader children(xml);
        QVERIFY(XmlTools::findStartElement(QStringLiteral("root"), children));
        // skipWhitespace leaves the reader on the next token that is not whitespace, here <a>.
        XmlTools::skipWhitespace(children);
        QCOMPARE(children.name().toString(), QStringLiteral("a"));
        // Starting on <a>, the search skips that element whole, so the <b> nested in it is passed
        // over.
        QVERIFY(XmlTools::findChildElement(QStringLiteral("b"), children));
        QCOMPARE(children.readElementText(), QStringLiteral("out"));
        // Steps past </b>, so the next search starts after that element.
        children.readNext();

        // A missing child stops on the parent's end element without taking it.
        QVERIFY(!XmlTools::findChildElement(QStringLiteral("zz"), children));
        QVERIFY(children.isEndElement());
        QCOMPARE(children.name().toString(), QStringLiteral("root"));
        // <c/> was passed over by the failed search, and the reader stays on </root>, so a later
        // search among root's children finds nothing.
        QVERIFY(!XmlTools::findChildElement(QStringLiteral("c"), children));

        // Skipping stands after the element; skipping a non-element steps once.
        XmlReader skip(xml);
        QVERIFY(XmlTools::findStartElement(QStringLiteral("a"), skip));
        // skipElement leaves the reader on the token right after </a>, here the whitespace before
        // <b>.
        XmlTools::skipElement(skip);
        QCOMPARE(skip.tokenType(), QXmlStreamReader::Characters);
        XmlTools::skipWhitespace(skip);
        QCOMPARE(skip.name().toString(), QStringLiteral("b"));
        // With no further <a>, the search reads to the end of the input, and that is not an error.
        QVERIFY(!XmlTools::findStartElement(QStringLiteral("a"), skip));
        QVERIFY(skip.atEnd() && !skip.hasError());
    }

    void deepNestingIsNoCrash()
    {
        // 200000 nested <a> elements inside <r>, all closed again before <last/>.
        const int depth = 200000;
        const QString xml = QStringLiteral("<r>") + QStringLiteral("<a>").repeated(depth) + QStringLiteral("</a>").repeated(depth)
            + QStringLiteral("<last/></r>");
        XmlReader reader(xml);
        QVERIFY(XmlTools::findStartElement(QStringLiteral("r"), reader));
        // Steps past <r>'s start, so findChildElement starts among r's children and must skip the
        // whole nested run.
        reader.readNext();
        QVERIFY(XmlTools::findChildElement(QStringLiteral("last"), reader));
        QVERIFY(!reader.hasError());

        // The same left open: the skip ends at the input's end.
        XmlReader open(QStringLiteral("<a>").repeated(depth));
        QVERIFY(XmlTools::findStartElement(QStringLiteral("a"), open));
        // On unclosed input, skipElement stops at the end of the input instead of waiting for an
        // end element.
        XmlTools::skipElement(open);
        QVERIFY(open.atEnd());
    }

    void malformedInputStops_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::newRow("mismatched tags") << "<r><a></b></r>";
        QTest::newRow("unclosed") << "<r><a>";
        QTest::newRow("bad character") << QStringLiteral("<r>\u0001<a/></r>");
        QTest::newRow("bare ampersand") << "<r>a & b<a/></r>";
        QTest::newRow("two roots") << "<r/><r/><a/>";
        QTest::newRow("garbage") << "\xff\xfe not xml <a";
    }
    void malformedInputStops()
    {
        QFETCH(QString, xml);
        XmlReader reader(xml);
        // Each search on malformed input fails, leaves the reader's error set, and logs where it
        // stopped at debug level. ignoreMessage expects each of those messages.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^findStartElement stopped at line"));
        QVERIFY(!XmlTools::findStartElement(QStringLiteral("z"), reader));
        QVERIFY(reader.hasError());
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^findChildElement stopped at line"));
        // Once the reader has an error, findChildElement fails too.
        QVERIFY(!XmlTools::findChildElement(QStringLiteral("a"), reader));
    }

    void escapeBareAmpersands_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        // A named reference made of letters is kept, while a hyphenated name is escaped like a
        // bare ampersand.
        QTest::newRow("mixed") << "a & b &amp; c &#169; d &bad-name;" << "a &amp; b &amp; c &#169; d &amp;bad-name;";
        QTest::newRow("none") << "plain" << "plain";
        QTest::newRow("at the end") << "x&" << "x&amp;";
        // Names of up to ten letters are kept; an eleven-letter name is treated as plain text.
        QTest::newRow("eleven letters") << "&abcdefghijk;" << "&amp;abcdefghijk;";
        QTest::newRow("ten letters") << "&abcdefghij;" << "&abcdefghij;";
        QTest::newRow("hex reference kept") << "&#x41;" << "&#x41;";
        // A reference needs a name or digits, so &#; and &; are escaped.
        QTest::newRow("hash alone") << "&#; &;" << "&amp;#; &amp;;";
        QTest::newRow("only ampersands") << "&&&" << "&amp;&amp;&amp;";
        // A name made of é is escaped, while &lt; followed by é is kept.
        QTest::newRow("reference before a non-ASCII letter") << QStringLiteral("&lt;\u00e9 &\u00e9;")
                                                             << QStringLiteral("&lt;\u00e9 &amp;\u00e9;");
        // Half a surrogate pair elsewhere in the text changes nothing here.
        QTest::newRow("lone surrogate after a reference") << "&lt;" + QString(QChar(0xdc00)) + " & &#38;"
                                                          << "&lt;" + QString(QChar(0xdc00)) + " &amp; &#38;";
        // A lone high surrogate and the 100-character run after it do not change how the
        // references on either side are treated.
        QTest::newRow("lone surrogate far away") << "&amp; x" + QString(QChar(0xd800)) + QString(100, 'y') + "&gt;"
                                                 << "&amp; x" + QString(QChar(0xd800)) + QString(100, 'y') + "&gt;";
    }
    void escapeBareAmpersands()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        // escapeBareAmpersands changes the string in place.
        XmlTools::escapeBareAmpersands(text);
        QCOMPARE(text, escaped);
    }

    void removeInvalidCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cleaned");
        // A character beyond U+FFFF, held as a valid surrogate pair, must be kept.
        const QString astral = QString::fromUcs4(U"\U0001F600");
        // Control characters other than tab, line feed and carriage return are removed, and so is
        // U+FFFE.
        QTest::newRow("controls and FFFE") << QStringLiteral("a\u0001b\u000bc\ufffed") << "abcd";
        // The edges of the allowed ranges, U+D7FF, U+E000 and U+FFFD, survive.
        QTest::newRow("kept") << QStringLiteral("\t\n\r x\ud7ff\ue000\ufffd") + astral
                              << QStringLiteral("\t\n\r x\ud7ff\ue000\ufffd") + astral;
        // Surrogates that are not part of a pair are removed, including a high surrogate at the
        // very end, while the pair between them stays.
        QTest::newRow("lone surrogates") << QString(QChar(0xd800)) + "a" + QChar(0xdc00) + astral + QChar(0xd83d)
                                         << "a" + astral;
        // NUL and U+FFFF are removed too.
        QTest::newRow("nul and FFFF") << QString(QChar(0)) + QStringLiteral("\uffffz") << "z";
    }
    void removeInvalidCharacters()
    {
        QFETCH(QString, text);
        QFETCH(QString, cleaned);
        // removeInvalidCharacters changes the string in place.
        XmlTools::removeInvalidCharacters(text);
        QCOMPARE(text, cleaned);
        // The result is text any XML writer and reader accept.
        QString xml;
        QXmlStreamWriter writer(&xml);
        writer.writeTextElement(QStringLiteral("a"), text);
        // Readers see line ends as line feeds.
        XmlReader reader(xml);
        QCOMPARE(readFirstElementText(reader), QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')));
    }
};

// QS_TEST_MAIN supplies main for this class, and the moc include adds the meta-object code of the
// Q_OBJECT class defined here.
QS_TEST_MAIN(TestXmlTools)
#include "tst_xmlTools.moc"

/*
 * Checks the shared helpers (enumNames, buildStampOf and buildStamp) and the reading of a product
 * version string out of Windows PE files. Small helpers write little-endian integers and UTF-16
 * text into QByteArrays. versionBlock, stringEntry and versionInfo nest these into a version
 * resource, and peFile wraps that resource in a minimal PE image, which write puts on disk for
 * fileProductVersion to read. The corruption and truncation tests patch single fields of that
 * image or cut it short and expect an empty result. Two threaded tests rewrite the file while it
 * is being read and require each read to give a whole file's version or nothing.
 */
#include "app/sharedHelpers.h"
#include "platform/peVersionResource.h"
#include "testSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <thread>

namespace {

// Overwrites two existing bytes with v, low byte first. Every caller sizes the array beforehand:
// 88 bytes for the resource tree, 0x200 for the headers and 52 for the fixed part.
void putU16(QByteArray& b, qsizetype at, quint16 v)
{
    b[at] = char(v & 0xff);
    b[at + 1] = char(v >> 8);
}
// Same as putU16 for four bytes, least significant first. For example, 0x80000000u | 24 is stored
// as the bytes 18 00 00 80.
void putU32(QByteArray& b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xff);
}
// Appending counterpart of putU16, used where the final size is not known in advance.
void appendU16(QByteArray& b, quint16 v)
{
    b.append(char(v & 0xff));
    b.append(char(v >> 8));
}
// Zero-fills up to the next multiple of four, because blocks and their children start on 4-byte
// boundaries. A size of 38 becomes 40, and 36 is left alone.
void pad4(QByteArray& b)
{
    while (b.size() % 4)
        b.append('\0');
}
// Emits each UTF-16 code unit little-endian and then a zero unit. "2.0" gives 8 bytes, and an
// empty string gives only the 2-byte terminator.
QByteArray utf16z(const QString& text)
{
    QByteArray out;
    for (QChar c : text)
        appendU16(out, c.unicode());
    appendU16(out, 0);
    return out;
}

// One block of a version resource: length, value length, type, key, value, children.
QByteArray versionBlock(const QString& key, const QByteArray& value, quint16 valueLength, quint16 type,
                        const QList<QByteArray>& children = {})
{
    // Reserves the 6-byte header (length, value length, type), which is filled in at the end once
    // the size is known.
    QByteArray b(6, '\0');
    b += utf16z(key);
    pad4(b);
    b += value;
    for (const QByteArray& child : children) {
        pad4(b);
        b += child;
    }
    // The length covers the header, key, padding, value and children, but not padding after the
    // last child. For stringEntry("ProductVersion", "2.0"): 6 header bytes plus 30 key bytes make
    // 36, already aligned, plus 8 value bytes gives 44.
    putU16(b, 0, quint16(b.size()));
    putU16(b, 2, valueLength);
    putU16(b, 4, type);
    return b;
}

QByteArray stringEntry(const QString& key, const QString& text)
{
    // The value length counts UTF-16 characters including the terminator, not bytes: 4 for "2.0",
    // and 1 for an empty text. Type 1 marks the value as text.
    return versionBlock(key, utf16z(text), quint16(text.size() + 1), 1);
}

QByteArray versionInfo(const QString& table, quint16 language, quint16 codePage, const QString& productVersion,
                       const QList<quint16>& moreTranslations = {})
{
    // The 52-byte fixed part of the root block; only its first two words are set and the rest
    // stays zero.
    QByteArray fixed(52, '\0');
    putU32(fixed, 0, 0xFEEF04BD);
    putU32(fixed, 4, 0x00010000);
    // The table name is passed separately from the translation pairs, so productVersionMissing can
    // build tables that disagree with the translations.
    const QByteArray strings = versionBlock(
        QStringLiteral("StringFileInfo"), {}, 0, 1,
        {versionBlock(table, {}, 0, 1,
                      {stringEntry(QStringLiteral("CompanyName"), QStringLiteral("Korvanta")),
                       stringEntry(QStringLiteral("ProductVersion"), productVersion)})});
    // The translation value is a language and a code page, followed by any extra halves from
    // moreTranslations in order.
    QByteArray translation;
    appendU16(translation, language);
    appendU16(translation, codePage);
    for (quint16 half : moreTranslations)
        appendU16(translation, half);
    const QByteArray vars = versionBlock(QStringLiteral("VarFileInfo"), {}, 0, 1,
                                         {versionBlock(QStringLiteral("Translation"), translation,
                                                       quint16(translation.size()), 0)});
    // The root block carries the fixed part as its value, then StringFileInfo, then VarFileInfo.
    return versionBlock(QStringLiteral("VS_VERSION_INFO"), fixed, 52, 0, {strings, vars});
}

// A minimal 64-bit PE file: DOS header, PE header, one ".rsrc" section
// holding a three-level resource tree that leads to the version block.
QByteArray peFile(const QByteArray& version, bool pe32 = false)
{
    // The section lives at RVA 0x1000 and file offset 0x200, so a resource RVA r lies in the file
    // at r - 0x1000 + 0x200.
    const quint32 sectionRva = 0x1000;
    const quint32 rawOffset = 0x200;
    // The 88 bytes hold three 16-byte directory headers at 0, 24 and 48, each followed by one
    // 8-byte entry, plus a 16-byte data entry at 72. Offset 14 of each header is its id-entry
    // count.
    QByteArray rsrc(88, '\0');
    // root directory: one id entry, type 16 -> directory at 24
    putU16(rsrc, 14, 1);
    putU32(rsrc, 16, 16);
    // The high bit marks an entry that points to a subdirectory. The language entry written below
    // lacks it, so it points at the data entry instead.
    putU32(rsrc, 20, 0x80000000u | 24);
    // name directory: one id entry 1 -> directory at 48
    putU16(rsrc, 24 + 14, 1);
    putU32(rsrc, 40, 1);
    putU32(rsrc, 44, 0x80000000u | 48);
    // language directory: one id entry 0x409 -> data entry at 72
    putU16(rsrc, 48 + 14, 1);
    putU32(rsrc, 64, 0x409);
    putU32(rsrc, 68, 72);
    // data entry: RVA and size of the version block at 88
    putU32(rsrc, 72, sectionRva + 88);
    putU32(rsrc, 76, quint32(version.size()));
    rsrc += version;
    pad4(rsrc);

    // The optional header size, the machine value, the magic and the offset of the data-directory
    // count (92 or 108) all follow pe32.
    const quint16 optionalSize = pe32 ? 224 : 240;
    QByteArray file(rawOffset, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    // Offset 0x3C holds the position of the PE signature, 0x40. The COFF header follows the 4-byte
    // signature at 0x44.
    putU32(file, 0x3C, 0x40);
    const int pe = 0x40;
    file[pe] = 'P';
    file[pe + 1] = 'E';
    const int coff = pe + 4;
    putU16(file, coff, pe32 ? 0x14c : 0x8664);
    putU16(file, coff + 2, 1);
    putU16(file, coff + 16, optionalSize);
    const int optional = coff + 20;
    putU16(file, optional, pe32 ? 0x10b : 0x20b);
    // In the 64-bit case the optional header starts at 0x58 and the count sits at 0x58 + 108. The
    // directory RVA and size written next lie 16 and 20 bytes past the 4-byte count.
    const int count = optional + (pe32 ? 92 : 108);
    putU32(file, count, 16);
    putU32(file, count + 4 + 16, sectionRva);
    putU32(file, count + 4 + 20, quint32(rsrc.size()));
    // The section table follows the optional header, at 0x58 + 240 = 0x148 for 64-bit. farPeFile
    // and corruptFilesGiveNothing hard-code this offset.
    const int section = optional + optionalSize;
    file.replace(section, 5, ".rsrc");
    putU32(file, section + 8, quint32(rsrc.size()));
    putU32(file, section + 12, sectionRva);
    putU32(file, section + 16, quint32(rsrc.size()));
    putU32(file, section + 20, rawOffset);
    // The headers fill exactly 0x200 bytes, so appending rsrc puts it at the recorded raw offset.
    return file + rsrc;
}

// The same file with its resource section moved far behind the headers, so
// that a reader of the whole file touches pages an update has cut away.
QByteArray farPeFile(const QByteArray& version, int padding)
{
    // The hard-coded section offset assumes the 64-bit layout that peFile builds by default.
    QByteArray file = peFile(version);
    const int section = 0x40 + 24 + 240;
    // Only the raw offset moves; the RVA stays 0x1000, so the tree's own RVAs still resolve. With
    // 8 << 20, the resources start 8 MiB past 0x200.
    putU32(file, section + 20, quint32(0x200 + padding));
    file.insert(0x200, QByteArray(padding, '\x90'));
    return file;
}

} // namespace

// Each slot writes its files into the sandbox root. Opening with WriteOnly truncates, so a reused
// name holds only the latest bytes.
class TestSharedHelpers : public QObject
{
    Q_OBJECT

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = TestSupport::Sandbox::root() + QLatin1Char('/') + name;
        QFile file(path);
        // A failed open or a short write yields an empty path, which later queries simply read as
        // nothing.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return QString();
        return path;
    }

private Q_SLOTS:
    void enumNames_data()
    {
        // Each row gives a C string, a count and the list expected back. The rows show blanks,
        // tabs and newlines trimmed, empty entries kept, UTF-8 decoded, and empty text giving one
        // empty entry.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("blanks and an empty entry") << QByteArray(" a , b,, c") << 2 << QStringList{"a", "b", "", "c"};
        QTest::newRow("two") << QByteArray("CREATE, DLTE") << 2 << QStringList{"CREATE", "DLTE"};
        QTest::newRow("empty") << QByteArray("") << 0 << QStringList{""};
        QTest::newRow("utf8") << QByteArray("\xc3\xa4rger ,\tb\n") << 5 << QStringList{"\u00e4rger", "b"};
    }
    void enumNames()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, count);
        QFETCH(QStringList, expected);
        QCOMPARE(::enumNames(text.constData(), count), expected);
    }

    void buildStamp()
    {
        // The inputs use the layouts of __DATE__ and __TIME__ and come out as yyyyMMdd.hhmmss. The
        // month name turns into two digits, and a space-padded day becomes zero-padded.
        QCOMPARE(SharedHelpersInternal::buildStampOf(QStringLiteral("Mar  5 2026"), QStringLiteral("09:07:03")),
                 QStringLiteral("20260305.090703"));
        QCOMPARE(SharedHelpersInternal::buildStampOf(QStringLiteral("Nov 30 1999"), QStringLiteral("23:59:59")),
                 QStringLiteral("19991130.235959"));
        QCOMPARE(SharedHelpersInternal::buildStampOf(QStringLiteral("Dec 24 2025"), QStringLiteral("00:00:00")),
                 QStringLiteral("20251224.000000"));
        QCOMPARE(SharedHelpersInternal::buildStampOf(QStringLiteral("Jan  1 2030"), QStringLiteral("01:02:03")),
                 QStringLiteral("20300101.010203"));
        // The stamp of the running build is checked only for its shape: eight digits, a dot, six
        // digits.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{8}\\.\\d{6}$")).match(::buildStamp()).hasMatch());
    }

    void productVersion()
    {
        // The table name matches the first translation, and the version text comes back whole,
        // including its blank.
        const QString exe = write(QStringLiteral("app.exe"),
                                  peFile(versionInfo(QStringLiteral("040904b0"), 0x0409, 0x04b0, QStringLiteral("7.4.1 beta"))));
        QCOMPARE(fileProductVersion(exe), QStringLiteral("7.4.1 beta"));
        // A 32-bit image whose table name uses upper-case hex still matches the translation read
        // from the file.
        const QString dll = write(QStringLiteral("lib32.dll"),
                                  peFile(versionInfo(QStringLiteral("040704E4"), 0x0407, 0x04e4, QStringLiteral("2.0")), true));
        QCOMPARE(fileProductVersion(dll), QStringLiteral("2.0"));
    }

    void productVersionMissing()
    {
        // Only the first translation is asked for.
        const QString other = write(QStringLiteral("other.exe"),
                                    peFile(versionInfo(QStringLiteral("040704b0"), 0x0409, 0x04b0, QStringLiteral("1.0"))));
        // The table is named 040704b0 but the first translation is 0409/04b0, so no table is
        // found.
        QCOMPARE(fileProductVersion(other), QString());
        // The table matches the second translation only: still nothing.
        const QString second = write(QStringLiteral("second.exe"),
                                     peFile(versionInfo(QStringLiteral("040704b0"), 0x0409, 0x04b0, QStringLiteral("1.0"),
                                                        {0x0407, 0x04b0})));
        QCOMPARE(fileProductVersion(second), QString());
        const QString first = write(QStringLiteral("first.exe"),
                                    peFile(versionInfo(QStringLiteral("040704b0"), 0x0407, 0x04b0, QStringLiteral("1.0"),
                                                       {0x0409, 0x04b0})));
        QCOMPARE(fileProductVersion(first), QStringLiteral("1.0"));
        // An empty ProductVersion string gives the same result as no string at all.
        const QString empty = write(QStringLiteral("empty.exe"),
                                    peFile(versionInfo(QStringLiteral("040904b0"), 0x0409, 0x04b0, QString())));
        QCOMPARE(fileProductVersion(empty), QString());
        // Text with no MZ, a missing path, a directory and an empty path each give an empty
        // string.
        QCOMPARE(fileProductVersion(write(QStringLiteral("text.txt"), QByteArray(300, 'x'))), QString());
        QCOMPARE(fileProductVersion(TestSupport::Sandbox::root() + QStringLiteral("/missing.exe")), QString());
        QCOMPARE(fileProductVersion(TestSupport::Sandbox::root()), QString());
        QCOMPARE(fileProductVersion(QString()), QString());
    }

    void truncatedFilesGiveNothing()
    {
        const QByteArray good = peFile(versionInfo(QStringLiteral("040904b0"), 0x0409, 0x04b0, QStringLiteral("3.1")));
        // The uncut image must parse, so any empty results below are caused by the cuts.
        QCOMPARE(PeVersionResource::readFromBytes(good).isEmpty(), false);
        // Every cut of the file either yields nothing or, past the version
        // string, still the right text; none may read outside the data.
        for (qsizetype length = 0; length < good.size(); ++length) {
            // Cuts run from length 0 to one byte short of the file, and each one must give an
            // empty block.
            const QByteArray cut = good.left(length);
            const QByteArray block = PeVersionResource::readFromBytes(cut);
            QVERIFY2(block.isEmpty(), qPrintable(QStringLiteral("cut at %1").arg(length)));
        }
        // Dropping the last 40 bytes on disk cuts into the end of the version block.
        const QString path = write(QStringLiteral("cut.exe"), good.left(good.size() - 40));
        QCOMPARE(fileProductVersion(path), QString());
    }

    // An update rewrites the program file in place while it is read: each
    // read gives the version or nothing, and the reading process lives.
    void fileRewrittenWhileRead_data()
    {
        // Each row picks how the writer restarts the file: cut to zero, or to its first third,
        // before writing the rest back.
        QTest::addColumn<bool>("emptiedFirst"); // as cp does, else cut to a part and written again
        QTest::newRow("copied over") << true;
        QTest::newRow("truncated and restored") << false;
    }
    void fileRewrittenWhileRead()
    {
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(60000);
        QFETCH(bool, emptiedFirst);
        const QByteArray good =
            farPeFile(versionInfo(QStringLiteral("040904b0"), 0x0409, 0x04b0, QStringLiteral("3.1")), 8 << 20);
        const QString path = write(QStringLiteral("rewritten.exe"), good);
        // The file must read correctly before the writer starts, so later empty results come only
        // from the rewriting.
        QCOMPARE(fileProductVersion(path), QStringLiteral("3.1"));

        std::atomic<bool> stop{false};
        // Written in pieces as cp does, so the file is short for a while.
        std::thread writer([&]() {
            // When keep is a third, the headers stay in place and only the far resource section
            // disappears for a while.
            const qsizetype keep = emptiedFirst ? 0 : good.size() / 3;
            while (!stop) {
                QFile file(path);
                // A failed open, resize or seek skips the pass and tries again, so the writer
                // keeps running.
                if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered) || !file.resize(keep) || !file.seek(keep))
                    continue;
                // The file is written back in 128 KiB pieces, so readers see it grow from keep
                // back to full size.
                for (qsizetype at = keep; at < good.size(); at += 128 * 1024)
                    file.write(good.mid(at, 128 * 1024));
            }
        });
        int versions = 0;
        int reads = 0;
        QElapsedTimer clock;
        clock.start();
        // Reading stops after 20000 reads or 3 seconds, whichever comes first.
        for (; reads < 20000 && clock.elapsed() < 3000; ++reads) {
            const QString version = fileProductVersion(path);
            // Only a wrong non-empty version fails the test; an empty result during a rewrite is
            // allowed.
            if (!version.isEmpty() && version != QStringLiteral("3.1")) {
                // The writer is stopped and joined before QFAIL returns, because destroying a
                // joinable std::thread calls std::terminate.
                stop = true;
                writer.join();
                QFAIL(qPrintable(QStringLiteral("read %1 while the file was rewritten").arg(version)));
            }
            versions += version.isEmpty() ? 0 : 1;
        }
        stop = true;
        writer.join();
        qDebug() << reads << "reads," << versions << "with the version";
        // The writer checks stop only between whole passes, so after join the file again holds all
        // of good.
        QCOMPARE(fileProductVersion(path), QStringLiteral("3.1"));
    }

    // Rewritten in place without truncation, A and C of one size in turn: C
    // holds a copy of A's resource tree, with 6.6.6.6 in it, where A keeps
    // its own, and its headers lead to its real version elsewhere. A read
    // that takes A's headers and C's tree gives a version of neither file.
    void fileRewrittenInPlaceGivesOneFilesVersion()
    {
        QS_RUN_IN_CHILD_WITH_TIME_LIMIT(60000);
        const auto info = [](const char* version) {
            return versionInfo(QStringLiteral("040904b0"), 0x0409, 0x04b0, QString::fromLatin1(version));
        };
        // Different filler lengths put the resource sections at 0x200 + 8192 in a and 0x200 +
        // 16384 in c.
        QByteArray a = farPeFile(info("3.1.0.0"), 8192);
        QByteArray c = farPeFile(info("9.9.9.9"), 16384);
        // This is the resource section of a plain peFile. Its RVAs assume section RVA 0x1000, so
        // it works at any raw offset.
        const QByteArray forgedTree = peFile(info("6.6.6.6")).mid(0x200);
        // The copy lands where a's headers look for resources, while c's own headers point 8192
        // bytes further on.
        c.replace(0x200 + 8192, forgedTree.size(), forgedTree);
        // a is zero-padded to c's length, so the alternating writes never change the file size.
        a.append(QByteArray(c.size() - a.size(), '\0'));
        QCOMPARE(a.size(), c.size());
        const QString path = write(QStringLiteral("inplace.exe"), c);
        // Each whole file reads as its own version before the race starts.
        QCOMPARE(fileProductVersion(path), QStringLiteral("9.9.9.9"));
        QVERIFY(write(QStringLiteral("inplace.exe"), a) == path);
        QCOMPARE(fileProductVersion(path), QStringLiteral("3.1.0.0"));

        std::atomic<bool> stop{false};
        std::thread writer([&]() {
            // The file is opened once, without truncation. Each pass writes c and then a from
            // offset 0, and stop is checked only after a, so the file ends up holding a.
            QFile file(path);
            if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
                return;
            while (!stop) {
                for (const QByteArray* content : {&c, &a}) {
                    file.seek(0);
                    file.write(*content);
                }
            }
        });
        int reads = 0;
        int forged = 0;
        QMap<QString, int> seen;
        QElapsedTimer clock;
        clock.start();
        for (; clock.elapsed() < 3000; ++reads) {
            const QString version = fileProductVersion(path);
            ++seen[version];
            if (version != QStringLiteral("3.1.0.0") && version != QStringLiteral("9.9.9.9") && !version.isEmpty())
                ++forged;
        }
        stop = true;
        writer.join();
        qDebug() << reads << "reads:" << seen;
        QVERIFY2(forged == 0, qPrintable(QStringLiteral("%1 of %2 reads gave a version of neither file")
                                             .arg(forged)
                                             .arg(reads)));
    }

    void corruptFilesGiveNothing_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<quint32>("value");
        QTest::addColumn<int>("width");
        // The resource section sits at file offset 0x200, and the version block 88 bytes into it.
        const int rsrc = 0x200;
        const int block = rsrc + 88;
        // Header rows: 0x3C is the PE offset, 0x46 the section count and 0x54 the optional header
        // size.
        QTest::newRow("pe offset far") << 0x3C << 0x7FFFFFF0u << 4;
        QTest::newRow("pe offset negative") << 0x3C << 0xFFFFFFFFu << 4;
        QTest::newRow("many sections") << 0x46 << 0xFFFFu << 2;
        QTest::newRow("optional size huge") << 0x54 << 0xFFFFu << 2;
        // 0x40 + 24 + 112 + 16 is 0x58 + 128, the resource directory RVA; 0x40 + 24 + 240 + 20 is
        // the section's raw offset.
        QTest::newRow("resource rva far") << 0x40 + 24 + 112 + 16 << 0xFFFFFF00u << 4;
        QTest::newRow("section raw offset far") << 0x40 + 24 + 240 + 20 << 0x7FFFFFFFu << 4;
        QTest::newRow("directory count huge") << rsrc + 14 << 0xFFFFu << 2;
        QTest::newRow("directory offset far") << rsrc + 20 << 0xFFFFFFF0u << 4;
        // The value 48 lacks the high bit, so the name entry points at the language directory as
        // if it were a data entry.
        QTest::newRow("name level points at data") << rsrc + 44 << 48u << 4;
        QTest::newRow("data size huge") << rsrc + 76 << 0xFFFFFFF0u << 4;
        // An RVA of 0x10 lies below the section start at 0x1000.
        QTest::newRow("data rva outside") << rsrc + 72 << 0x10u << 4;
        QTest::newRow("block length huge") << block << 0xFFFFu << 2;
        // A length of 4 is shorter than the 6-byte block header.
        QTest::newRow("block length tiny") << block << 4u << 2;
        QTest::newRow("value length huge") << block + 2 << 0xFFFFu << 2;
    }
    void corruptFilesGiveNothing()
    {
        QFETCH(int, offset);
        QFETCH(quint32, value);
        QFETCH(int, width);
        QByteArray file = peFile(versionInfo(QStringLiteral("040904b0"), 0x0409, 0x04b0, QStringLiteral("3.1")));
        if (width == 2)
            putU16(file, offset, quint16(value));
        else
            putU32(file, offset, value);
        const QString path = write(QStringLiteral("corrupt.exe"), file);
        QCOMPARE(fileProductVersion(path), QString());
    }

    void corruptBlocksAreBounded()
    {
        // A key without its terminating zero and a child longer than its parent.
        QByteArray block = versionInfo(QStringLiteral("040904b0"), 0x0409, 0x04b0, QStringLiteral("9"));
        // The path differs in letter case from the keys in the block and still matches.
        QVERIFY(PeVersionResource::queryValue(block, QStringLiteral("\\StringFileInfo\\040904B0\\productversion")));
        // Twenty bytes end 7 characters into the root key, before its terminator. The length is
        // set to 20, so the missing zero is the only defect.
        QByteArray noZero = block.left(20);
        putU16(noZero, 0, quint16(noZero.size()));
        QVERIFY(!PeVersionResource::queryValue(noZero, QStringLiteral("\\VarFileInfo\\Translation")));
        // Each 16-bit word in turn becomes 0xFFFF, for example making a child longer than its
        // parent. The results are ignored; the queries only have to stay within the data.
        for (qsizetype at = 0; at + 1 < block.size(); at += 2) {
            QByteArray broken = block;
            putU16(broken, at, 0xFFFF);
            PeVersionResource::queryValue(broken, QStringLiteral("\\StringFileInfo\\040904b0\\ProductVersion"));
            PeVersionResource::queryValue(broken, QStringLiteral("\\VarFileInfo\\Translation"));
        }
        QVERIFY(!PeVersionResource::queryValue(QByteArray(), QStringLiteral("\\x")));
    }
};

QS_TEST_MAIN(TestSharedHelpers)
#include "tst_sharedHelpers.moc"

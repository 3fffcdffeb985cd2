/*
 * Qt Test suite for SupportSystemData: how it rewrites sizes in listings, how its external IP and
 * live NTP queries move from Idle through Fetching to Finished or Failed against local test
 * servers, how long the probe may hold a load on each thread, and what a whole load against a
 * fixture root writes. Most tests build a section, start a query, wait for its finished signal
 * with a QSignalSpy, call buildText and then read one label's line with lineOf. The external IP
 * URL, the system root path and the NTP server are static settings shared by every section.
 * cleanup clears the first two after each test, and each NTP test sets its own server.
 * initTestCase must run first: it makes the TLS identities that every server dereferences, and it
 * sets the 1500 ms query limit that the time bounds and the error texts rely on.
 */
#include "app/baseApplication.h"
#include "app/supportTools.h"
#include "httpTestServer.h"
#include "ntpResponder.h"
#include "residentMemory.h"
#include "platform/ntpClient.h"
#include "platform/systemFacts.h"
#include "sections/supportSystemData.h"
#include "services/dateState.h"
#include "testSupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <thread>

namespace {

using Server = TestSupport::HttpTestServer;
using Responder = TestSupport::NtpResponder;

// How the external-IP service answers in a row of the table.
enum class Answer { Bytes, RedirectToItself, Silent, Endless };

// Gives the raw bytes of a whole HTTP answer, by default 200 OK, by taking them from the server's
// canned answer route. A table row can then carry the full wire bytes and replay them through the
// Bytes mode.
QByteArray response(const QByteArray& body, int status = 200, const QByteArray& reason = "OK")
{
    return Server::answer(body, status, reason).bytes;
}

// Maps a table row's mode to the server's default route. The bytes are used only in Bytes mode;
// rows in the other modes pass an empty QByteArray.
void answerWith(Server& server, Answer how, const QByteArray& bytes)
{
    switch (how) {
    case Answer::Bytes:
        server.setDefaultRoute(Server::raw(bytes));
        break;
    case Answer::RedirectToItself:
        // The redirect points back at the same server's /ip path, so following it loops until
        // either the client's redirect limit or the query's time limit ends it. That is why this
        // row expects no particular error text.
        server.setDefaultRoute(Server::redirect(server.url(QStringLiteral("/ip")).toUtf8()));
        break;
    case Answer::Silent:
        server.setDefaultRoute(Server::silent());
        break;
    case Answer::Endless:
        server.setDefaultRoute(Server::endless());
        break;
    }
}

// A query's line of the section's text, up to its line break.
QString lineOf(const QString& html, const QString& label)
{
    // Searches for the padded label because the tests compare every line against padLabel(label)
    // followed by the value. If the label is absent the result is empty. The line stops just
    // before the next "<br>", which is not included; with no "<br>" after it, the rest of the text
    // is taken.
    const qsizetype start = html.indexOf(SupportTools::padLabel(label));
    if (start < 0)
        return QString();
    const qsizetype end = html.indexOf(QLatin1String("<br>"), start);
    return html.mid(start, end < 0 ? -1 : end - start);
}

// Builds the exact expected line of a failed query: the padded label, "Error: ", the error passed
// through safeText, one space and a Retry anchor to the given link. Tests compare whole lines
// against it, so any change to that format must be made here too.
QString failedLine(const QString& label, const QString& error, const QString& link)
{
    return SupportTools::padLabel(label) + QStringLiteral("Error: ") + SupportSystemData::safeText(error)
           + QLatin1Char(' ') + SupportTools::anchorLink(QStringLiteral("Retry"), link);
}

// Parent directories are made first, so fixture paths such as proc/meminfo can be written under a
// fresh root. A failed QVERIFY here marks the test failed but returns only from this helper, and
// the caller goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

// Both TLS identities are made once per run. Only trusted is registered as trusted, so a server
// using it completes TLS, while one using untrusted makes the client report SSL errors.
class TestSupportSystem : public QObject
{
    Q_OBJECT

    std::optional<TestSupport::TlsIdentity> trusted;
    // Used only by the untrusted certificate row, whose handshake is meant to fail.
    std::optional<TestSupport::TlsIdentity> untrusted;

private Q_SLOTS:
    // Runs once before every test. Each Server built from *trusted or *untrusted dereferences
    // these optionals, so the QVERIFY2 stops the run if openssl could not make them.
    void initTestCase()
    {
        trusted = TestSupport::makeTlsIdentity(QStringLiteral("trusted"));
        untrusted = TestSupport::makeTlsIdentity(QStringLiteral("untrusted"));
        QVERIFY2(trusted && untrusted, "openssl could not make a test certificate");
        TestSupport::trustTlsIdentity(*trusted);
        // A 1500 ms limit is what the "No answer within 1.5 seconds." row expects. The time bounds
        // elsewhere add their slack to queryTimeout(), so they follow this value.
        SupportSystemData::setQueryTimeout(1500);
    }

    // Runs after each test function and each data row, so one test's URL or fixture root cannot
    // reach the next.
    void cleanup()
    {
        SystemFacts::setRootPath(QString());
        SupportSystemData::setExternalIpUrl(QUrl());
    }

    // Pins which "key : number" lines rewriteSizes turns into readable sizes. 1073741824 is 1024^3
    // and becomes "1 GB", 1536 becomes "1.5 KB", 1 becomes the singular "1 byte" and 0 becomes "0
    // bytes". DriveType keeps its 3.
    void sizesInListings_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free space") << "FreeSpace    : 1073741824\n" << "FreeSpace    : 1 GB\n";
        QTest::newRow("zero") << "Size : 0\n" << "Size : 0 bytes\n";
        QTest::newRow("other digits stay")
            << "DeviceID   : /dev/sda1\nDriveType  : 3\nSize       : 1536\nVolumeName : disk 2\n"
            << "DeviceID   : /dev/sda1\nDriveType  : 3\nSize       : 1.5 KB\nVolumeName : disk 2\n";
        // Blank lines around and between records are kept, and each record's sizes are rewritten
        // on their own.
        QTest::newRow("two records")
            << "\nFreeSpace : 1\nSize : 2048\n\nFreeSpace : 5\n" << "\nFreeSpace : 1 byte\nSize : 2 KB\n\nFreeSpace : 5 bytes\n";
        QTest::newRow("no space before the colon") << "Size: 10\n" << "Size: 10 bytes\n";
        // Without a space after the colon the line is left as it is, while a missing space before
        // the colon still matches.
        QTest::newRow("space after the colon needed") << "Size :10\n" << "Size :10\n";
        // This number is larger than the 64-bit range (about 1.8e19), so it is kept as text
        // instead of being converted.
        QTest::newRow("beyond 64 bits stays") << "Size : 99999999999999999999999\n"
                                              << "Size : 99999999999999999999999\n";
        QTest::newRow("nothing to rewrite") << "Name : share\nPath : /srv\n" << "Name : share\nPath : /srv\n";
    }

    // The whole output is compared, so any change to spacing or line breaks fails these rows.
    void sizesInListings()
    {
        QFETCH(QString, listing);
        QFETCH(QString, expected);
        QCOMPARE(SupportSystemData::rewriteSizes(listing), expected);
    }

    // The answer of the service in every way it can go, as the text shows it.
    void externalIpStates_data()
    {
        // mode holds an Answer cast to int. answer holds wire bytes used only in Bytes mode.
        // trustedServer chooses the identity, state is the expected final state, and shown is
        // matched in full on success or as a case-insensitive fragment on failure.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("trustedServer");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("shown"); // value, or a fragment of the error
        const int answer = int(Answer::Bytes);
        // Surrounding spaces and the newline are trimmed before the address is shown.
        QTest::newRow("address") << answer << response("  203.0.113.7\n") << true
                                 << int(SupportSystemData::Finished) << "203.0.113.7";
        // The JSON is not parsed even though the request asks for format=json; the body is shown
        // whole, with its quotes escaped as &quot;.
        QTest::newRow("json kept as it came") << answer << response("{\"ip\":\"203.0.113.7\"}") << true
                                              << int(SupportSystemData::Finished) << "{&quot;ip&quot;:&quot;203.0.113.7&quot;}";
        // A body of only whitespace fails the same way as an empty one, so the emptiness check is
        // made after trimming.
        QTest::newRow("blank body") << answer << response(" \r\n\t\n") << true
                                    << int(SupportSystemData::Failed) << "Server returned an empty response.";
        QTest::newRow("empty body") << answer << response("") << true << int(SupportSystemData::Failed)
                                    << "Server returned an empty response.";
        // A 500 status fails even with an address in the body, and the reason phrase ends up in
        // the error.
        QTest::newRow("status 500") << answer << response("203.0.113.7", 500, "Internal Server Error")
                                    << true << int(SupportSystemData::Failed) << "Internal Server Error";
        QTest::newRow("redirect loop") << int(Answer::RedirectToItself) << QByteArray() << true
                                       << int(SupportSystemData::Failed) << QString(); // too many, or out of time
        // The handshake fails here, so the error text mentions SSL, and the test checks that
        // signalSslErrors fires.
        QTest::newRow("untrusted certificate") << answer << response("203.0.113.7") << false
                                               << int(SupportSystemData::Failed) << "SSL";
        // Nobody cancelled these: the text names the limit that ended them.
        QTest::newRow("no answer") << int(Answer::Silent) << QByteArray() << true
                                   << int(SupportSystemData::Failed) << "No answer within 1.5 seconds.";
        // The section caps the body it keeps, so a body that never ends fails with this size
        // message and does not wait for the time limit text.
        QTest::newRow("endless body") << int(Answer::Endless) << QByteArray() << true
                                      << int(SupportSystemData::Failed) << "Server returned too large a response.";
        // The line shows the address, never the chunks' framing or the
        // compressed bytes; a coding that cannot be undone is an error.
        QTest::newRow("chunked") << answer
                                 << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                               "b\r\n203.0.113.7\r\n0\r\n\r\n")
                                 << true << int(SupportSystemData::Finished) << "203.0.113.7";
        // The gzip-compressed body is held as base64 so the row can keep it as text.
        // Content-Length is set from its decoded byte count, and the row expects it to inflate to
        // the address shown.
        const QByteArray gzip = QByteArray::fromBase64("H4sIAAAAAAACAzMyMNYz0DM0NNYzBwB2dbZcCwAAAA==");
        QTest::newRow("gzip") << answer
                              << "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: "
                                     + QByteArray::number(gzip.size()) + "\r\nConnection: close\r\n\r\n" + gzip
                              << true << int(SupportSystemData::Finished) << "203.0.113.7";
        // An unknown Content-Encoding value fails with an error mentioning the coding, and the raw
        // bytes are never shown as the address.
        QTest::newRow("unknown coding")
            << answer << QByteArray("HTTP/1.1 200 OK\r\nContent-Encoding: x-quillara\r\nConnection: close\r\n\r\n203.0.113.7")
            << true << int(SupportSystemData::Failed) << "coding";
    }

    // Runs one row against a fresh local server on the /ip path, then checks the state, the
    // request line, the SSL signal, the built line and that the finished signal fires only once.
    void externalIpStates()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, answer);
        QFETCH(bool, trustedServer);
        QFETCH(int, state);
        QFETCH(QString, shown);

        Server server(trustedServer ? *trusted : *untrusted);
        answerWith(server, Answer(mode), answer);
        SupportSystemData::setExternalIpUrl(QUrl(server.url(QStringLiteral("/ip"))));
        SupportSystemData section;
        QSignalSpy finished(&section, &SupportSystemData::signalExternalIpFinished);
        QSignalSpy sslErrors(&section, &SupportSystemData::signalSslErrors);
        // Before any query the state is Idle, yet the line already reads "Fetching...", so Idle
        // and Fetching look the same in the text.
        QCOMPARE(section.externalIpState(), SupportSystemData::Idle);
        QVERIFY(lineOf(section.text(), QStringLiteral("External IP Address: ")).endsWith(QStringLiteral("Fetching...")));

        QElapsedTimer clock;
        clock.start();
        section.startExternalIpQuery();
        QCOMPARE(section.externalIpState(), SupportSystemData::Fetching);
        // The 10 s wait is only an outer limit. The real bound comes next: queryTimeout plus 2000
        // ms, which is 3500 ms with the 1500 ms set in initTestCase.
        QVERIFY(finished.wait(10000));
        // Within the query's own limit, whatever the server does.
        QVERIFY2(clock.elapsed() < SupportSystemData::queryTimeout() + 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(int(section.externalIpState()), state);
        if (trustedServer)
            QCOMPARE(server.requests().value(0), QByteArray("GET /ip?format=json HTTP/1.0"));
        // SSL errors are expected exactly when the server uses the untrusted identity.
        QCOMPARE(sslErrors.isEmpty(), trustedServer);

        // The text shows the finished state only after buildText; the early check above read text
        // that was built before the query.
        section.buildText();
        const QString line = lineOf(section.text(), QStringLiteral("External IP Address: "));
        if (state == SupportSystemData::Finished) {
            // A success must match exactly, with nothing such as a Retry link after the value.
            QCOMPARE(line, SupportTools::padLabel(QStringLiteral("External IP Address: ")) + shown);
        } else {
            // Matched without regard to case. The redirect loop row's empty fragment matches any
            // error.
            QVERIFY2(line.contains(QStringLiteral("Error: ")) && line.contains(shown, Qt::CaseInsensitive), qPrintable(line));
            QVERIFY2(line.endsWith(QStringLiteral(" <a href=\"#retryExternalIp\" >Retry</a>")), qPrintable(line));
        }
        // The 50 ms pause gives a late second emission time to arrive, so the count of one also
        // proves the query ended only once.
        QTest::qWait(50);
        QCOMPARE(finished.size(), 1);
    }

    // Whatever the body holds, the text shows it as text: markup is escaped
    // and control bytes cannot reach the label.
    void externalIpBodyIsText_data()
    {
        // The body is served through Server::answer at the server's root URL. The check covers
        // what survives into the line, not the status handling.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("plain"); // what the report's plain text shows
        QTest::newRow("markup") << QByteArray("<b>bold</b><a href=\"#retryLiveNtp\">x</a>")
                                << "<b>bold</b><a href=\"#retryLiveNtp\">x</a>";
        QTest::newRow("entity") << QByteArray("&lt;1.2.3.4&gt;") << "&lt;1.2.3.4&gt;";
        // The length 16 is given because the literal holds a NUL that would otherwise end it. The
        // two control bytes and the NUL, 0xff and 0xfe each show as U+FFFD in plain text, while
        // the tags appear as escaped text.
        QTest::newRow("binary") << QByteArray("\x01\x02<pre>\x00\xff\xfe</pre>", 16)
                                << QString(QChar(QChar::ReplacementCharacter)).repeated(2) + "<pre>"
                                       + QString(QChar(QChar::ReplacementCharacter)).repeated(3) + "</pre>";
    }

    void externalIpBodyIsText()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, plain);
        Server server(*trusted);
        server.setDefaultRoute(Server::answer(body));
        SupportSystemData::setExternalIpUrl(QUrl(server.url()));
        SupportSystemData section;
        QSignalSpy finished(&section, &SupportSystemData::signalExternalIpFinished);
        section.startExternalIpQuery();
        QVERIFY(finished.wait(10000));
        QCOMPARE(section.externalIpState(), SupportSystemData::Finished);
        section.buildText();
        const QString line = lineOf(section.text(), QStringLiteral("External IP Address: "));
        // No raw '<' and no NUL may reach the line. Turning it back into plain text must then give
        // the body as the rows list it.
        QVERIFY2(!line.contains(QLatin1Char('<')) && !line.contains(QChar(0)), qPrintable(line));
        QCOMPARE(SupportTools::htmlToPlainText(line),
                 SupportTools::padLabel(QStringLiteral("External IP Address: ")) + plain);
    }

    // Whatever the service sends, the query ends within its limit and holds
    // no more than 64 KiB of the answer's head and of its body.
    void endlessExternalIpAnswersAreBounded_data()
    {
        // endlessHead chooses a route that keeps sending header lines, otherwise one that floods
        // the body. Both must end with the same size error.
        QTest::addColumn<bool>("endlessHead");
        QTest::addColumn<QString>("shown");
        QTest::newRow("endless header lines") << true << "Server returned too large a response.";
        QTest::newRow("endless body") << false << "Server returned too large a response.";
    }

    void endlessExternalIpAnswersAreBounded()
    {
        QS_RUN_IN_CHILD_WITH(60000, TestSupport::boundedMemoryEnvironment());
        QFETCH(bool, endlessHead);
        QFETCH(QString, shown);
        Server server(*trusted);
        server.setDefaultRoute(endlessHead ? Server::endlessHead() : Server::flood());
        SupportSystemData::setExternalIpUrl(QUrl(server.url(QStringLiteral("/ip"))));
        SupportSystemData section;
        QSignalSpy finished(&section, &SupportSystemData::signalExternalIpFinished);
        // Peak resident memory is in KiB, so the ceiling is 1024 * 1024 KiB, or 1 GiB, above the
        // peak before the query. The check at the end is stricter: growth under 32 * 1024 KiB,
        // which is 32 MiB.
        const qint64 peakBefore = TestSupport::peakResidentKiB();
        const TestSupport::MemoryCeiling ceiling(peakBefore + 1024 * 1024);
        QElapsedTimer clock;
        clock.start();
        section.startExternalIpQuery();
        QVERIFY(finished.wait(10000));
        const qint64 elapsed = clock.elapsed();
        const qint64 grownKiB = TestSupport::peakResidentKiB() - peakBefore;
        qDebug() << "peak grew by" << grownKiB << "KiB in" << elapsed << "ms";
        QCOMPARE(section.externalIpState(), SupportSystemData::Failed);
        section.buildText();
        const QString line = lineOf(section.text(), QStringLiteral("External IP Address: "));
        QVERIFY2(line.contains(shown), qPrintable(line));
        // This bound is tighter than in externalIpStates: queryTimeout plus 1000 ms, or 2500 ms
        // with a 1500 ms limit.
        QVERIFY2(elapsed < SupportSystemData::queryTimeout() + 1000, qPrintable(QString::number(elapsed)));
        QVERIFY2(grownKiB < 32 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(grownKiB)));
    }

    // A Retry while an older request still runs: the older answer, when it
    // comes, changes nothing and emits nothing.
    void staleExternalIpAnswerIsIgnored()
    {
        Server server(*trusted);
        server.setDefaultRoute(Server::silent());
        SupportSystemData section;
        section.load(); // the first load of a process lists the disks: not inside the retry below
        SupportSystemData::setExternalIpUrl(QUrl(server.url()));
        QSignalSpy finished(&section, &SupportSystemData::signalExternalIpFinished);
        section.startExternalIpQuery();
        // Waits until the silent server holds the request, so the Retry below surely replaces a
        // request that is still running.
        QTRY_COMPARE(server.requests().size(), 1);

        Server second(*trusted);
        second.setDefaultRoute(Server::answer("198.51.100.1"));
        // The URL is changed before the Retry, so the new request goes to the answering server
        // while the first one is still waiting on the silent one.
        SupportSystemData::setExternalIpUrl(QUrl(second.url()));
        section.handleLink(QStringLiteral("retryExternalIp"));
        QVERIFY(finished.wait(10000));
        section.buildText();
        QVERIFY2(section.externalIpState() == SupportSystemData::Finished, qPrintable(section.text()));
        // The first request runs into its limit meanwhile.
        QTest::qWait(SupportSystemData::queryTimeout() + 500);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(section.externalIpState(), SupportSystemData::Finished);
        QVERIFY(section.text().contains(QStringLiteral("198.51.100.1")));
    }

    void liveNtpStates_data()
    {
        // In the spoofed rows a forged reply from the wrong port or host comes first and the real
        // one after it; both still finish, so a forged packet is dropped, not treated as failure.
        // Every failing row, garbage and spoofed only included, must show the same "No reply
        // received." as silence.
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<int>("state");
        QTest::newRow("answer") << int(Responder::Answer) << int(SupportSystemData::Finished);
        QTest::newRow("spoofed port first") << int(Responder::SpoofPortFirst) << int(SupportSystemData::Finished);
        QTest::newRow("spoofed host first") << int(Responder::SpoofHostFirst) << int(SupportSystemData::Finished);
        QTest::newRow("silent") << int(Responder::Silent) << int(SupportSystemData::Failed);
        QTest::newRow("garbage") << int(Responder::Garbage) << int(SupportSystemData::Failed);
        QTest::newRow("short packet") << int(Responder::ShortPacket) << int(SupportSystemData::Failed);
        QTest::newRow("wrong mode") << int(Responder::WrongMode) << int(SupportSystemData::Failed);
        QTest::newRow("wrong originate") << int(Responder::WrongOriginate) << int(SupportSystemData::Failed);
        QTest::newRow("unsynchronised") << int(Responder::Unsynchronised) << int(SupportSystemData::Failed);
        QTest::newRow("spoofed only") << int(Responder::SpoofOnly) << int(SupportSystemData::Failed);
    }

    void liveNtpStates()
    {
        QFETCH(int, behaviour);
        QFETCH(int, state);
        Responder responder;
        QVERIFY(responder.isBound());
        responder.behaviour = Responder::Behaviour(behaviour);
        // The NTP server is a static setting that cleanup does not clear, so each NTP test points
        // it at its own responder.
        NtpClient::setServer(QStringLiteral("127.0.0.1"), responder.port());
        SupportSystemData section;
        QSignalSpy finished(&section, &SupportSystemData::signalLiveNtpFinished);
        QElapsedTimer clock;
        clock.start();
        section.startLiveNtpQuery();
        QCOMPARE(section.liveNtpState(), SupportSystemData::Fetching);
        QVERIFY(finished.wait(10000));
        QVERIFY(clock.elapsed() < SupportSystemData::queryTimeout() + 2000);
        QCOMPARE(int(section.liveNtpState()), state);
        // Even the failing rows must have sent at least one request, so a failure cannot come from
        // never asking.
        QVERIFY(!responder.requests.isEmpty());

        section.buildText();
        const QString label = QStringLiteral("Network Time (Live NTP): ");
        const QString line = lineOf(section.text(), label);
        if (state == SupportSystemData::Finished)
            QCOMPARE(line, SupportTools::padLabel(label) + responder.serverTime.toString(Qt::ISODate));
        else
            QCOMPARE(line, failedLine(label, QStringLiteral("No reply received."), QStringLiteral("retryLiveNtp")));
        // The 100 ms pause lets any second emission arrive before the count is checked.
        QTest::qWait(100);
        QCOMPARE(finished.size(), 1);
    }

    // A query ends once: the section's own limit marks it failed, and the
    // client's later null reply for the same request changes nothing. A
    // valid answer that still comes turns the failure into the time.
    void liveNtpEndsOnce_data()
    {
        QTest::addColumn<bool>("lateAnswer");
        QTest::newRow("no answer at all") << false;
        QTest::newRow("answer after the limit") << true;
    }
    // Runs with and without a valid answer arriving after the section's own limit has already
    // marked the query failed.
    void liveNtpEndsOnce()
    {
        QFETCH(bool, lateAnswer);
        // The background checker's first request goes elsewhere, not to
        // this responder.
        QVERIFY(DateState::instance());
        QTest::qWait(200);
        Responder responder;
        QVERIFY(responder.isBound());
        responder.behaviour = Responder::Silent;
        NtpClient::setServer(QStringLiteral("127.0.0.1"), responder.port());
        SupportSystemData section;
        QSignalSpy finished(&section, &SupportSystemData::signalLiveNtpFinished);
        QElapsedTimer clock;
        clock.start();
        section.startLiveNtpQuery();
        QVERIFY(finished.wait(10000));
        QCOMPARE(section.liveNtpState(), SupportSystemData::Failed);
        // Exactly one request reached the responder. QTRY allows for the datagram still being on
        // its way when the failure signal fires.
        QTRY_COMPARE(responder.requests.size(), 1);
        if (lateAnswer) {
            TestSupport::NtpFields fields;
            fields.receive = responder.serverTime;
            fields.transmit = responder.serverTime;
            // The late answer is built from the first recorded request, so its originate field
            // matches. It is sent from the responder's own socket to the port the request came
            // from.
            responder.sendFromSelf(TestSupport::ntpAnswer(responder.requests.constFirst(), fields),
                                   QHostAddress(QStringLiteral("127.0.0.1")), responder.requestPorts.constFirst());
            QVERIFY(finished.wait(2000));
            QCOMPARE(section.liveNtpState(), SupportSystemData::Finished);
        }
        // Past the client's own reply limit.
        QTest::qWait(int(qMax<qint64>(0, NtpClient::defaultReplyTimeout + 700 - clock.elapsed())));
        // With a late answer the signal fires twice, once for the failure and once for the time.
        // Without one it fires once, so the client's null reply at its own timeout emits nothing.
        QCOMPARE(finished.size(), lateAnswer ? 2 : 1);
        section.buildText();
        const QString label = QStringLiteral("Network Time (Live NTP): ");
        if (lateAnswer)
            QCOMPARE(lineOf(section.text(), label), SupportTools::padLabel(label) + responder.serverTime.toString(Qt::ISODate));
        else
            QCOMPARE(lineOf(section.text(), label),
                     failedLine(label, QStringLiteral("No reply received."), QStringLiteral("retryLiveNtp")));
    }

    // A host that does not resolve ends the query at once, with its own text.
    void liveNtpHostNotResolved()
    {
        // An empty host name is used as a host that cannot resolve; 123 is the standard NTP port.
        NtpClient::setServer(QString(), 123);
        SupportSystemData section;
        QSignalSpy finished(&section, &SupportSystemData::signalLiveNtpFinished);
        section.startLiveNtpQuery();
        QVERIFY(finished.wait(2000));
        QCOMPARE(section.liveNtpState(), SupportSystemData::Failed);
        section.buildText();
        const QString label = QStringLiteral("Network Time (Live NTP): ");
        QCOMPARE(lineOf(section.text(), label),
                 failedLine(label, QStringLiteral("Unable to resolve NTP host."), QStringLiteral("retryLiveNtp")));
        // No timer follows: nothing more arrives.
        QTest::qWait(SupportSystemData::queryTimeout() + 300);
        QCOMPARE(finished.size(), 1);
    }

    // A Retry after a failure asks again; an answer then turns the line.
    void liveNtpRetry()
    {
        Responder responder;
        responder.behaviour = Responder::Silent;
        NtpClient::setServer(QStringLiteral("127.0.0.1"), responder.port());
        SupportSystemData section;
        QSignalSpy finished(&section, &SupportSystemData::signalLiveNtpFinished);
        // The test relies on mainThreadWork starting the live NTP query, because it waits for
        // signalLiveNtpFinished next.
        section.mainThreadWork();
        QVERIFY(finished.wait(10000));
        QCOMPARE(section.liveNtpState(), SupportSystemData::Failed);

        responder.behaviour = Responder::Answer;
        section.handleLink(QStringLiteral("retryLiveNtp"));
        // handleLink starts the query at once and rebuilds the text itself, since "Fetching..."
        // shows without a buildText call.
        QCOMPARE(section.liveNtpState(), SupportSystemData::Fetching);
        QVERIFY(section.text().contains(QStringLiteral("Fetching...")));
        QVERIFY(finished.wait(10000));
        QCOMPARE(section.liveNtpState(), SupportSystemData::Finished);
        // At least two requests are expected, the first one and the retry's. The check allows
        // more.
        QTRY_VERIFY(responder.requests.size() >= 2);

        // Links the section does not know change nothing.
        section.buildText();
        const QString before = section.text();
        // Link names must match exactly: a different case, a trailing space and an empty string
        // are all ignored.
        for (const QString& link : {QStringLiteral("RetryLiveNtp"), QStringLiteral("retryLiveNtp "), QString()})
            section.handleLink(link);
        QCOMPARE(section.liveNtpState(), SupportSystemData::Finished);
        QCOMPARE(section.text(), before);
    }

    // The stored network time shows at once, without a load.
    void networkTimeFromSettings()
    {
        SupportSystemData section;
        const QString label = QStringLiteral("Network Time (Settings): ");
        QVERIFY(DateState::instance());
        // "Missing" is checked only when no valid time is stored, because DateState is a
        // process-wide instance that may already hold one.
        if (!DateState::instance()->dateTime().isValid())
            QCOMPARE(lineOf(section.text(), label), SupportTools::padLabel(label) + QStringLiteral("Missing"));
        QSignalSpy changed(&section, &SupportSystemData::signalNetworkTimeChanged);
        const QDateTime time(QDate(2031, 2, 3), QTime(4, 5, 6), Qt::UTC);
        // A single setDateTime call must emit signalNetworkTimeChanged once and update the line at
        // once, with no load or buildText, in TextDate form followed by " - OK".
        DateState::instance()->setDateTime(time);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(lineOf(section.text(), label),
                 SupportTools::padLabel(label) + time.toString(Qt::TextDate) + QStringLiteral(" - OK"));
    }

    // On the main thread the window waits for the probe: a server that
    // accepts and never answers holds a load (and a Retry, which loads
    // twice) for the short bound only. On the loader's thread a slow but
    // working server still counts; a load that directly follows takes that
    // result instead of probing again.
    void probeBoundsByThread()
    {
        // The server has no TLS identity, yet the URL below uses https, so the client's handshake
        // waits and never completes.
        Server silentTcp; // plain TCP: the TLS handshake never completes
        silentTcp.setDefaultRoute(Server::silent());
        SupportSystemData::setExternalIpUrl(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(silentTcp.port())));
        SupportSystemData section;
        section.load(); // the first load of a process lists the disks: not timed below
        // Waiting for probeReuseMs plus 100 ms keeps the next load from reusing the first load's
        // probe result.
        QTest::qWait(SupportSystemData::probeReuseMs + 100);
        QElapsedTimer clock;
        clock.start();
        section.load();
        qint64 elapsed = clock.elapsed();
        // The load must wait about the main thread's probe bound, with 200 ms slack for timer
        // drift, and stay under 3000 ms.
        QVERIFY2(elapsed >= SupportSystemData::mainThreadProbeTimeout - 200, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
        QVERIFY(section.text().contains(SupportTools::padLabel(QStringLiteral("WinInet:")) + QStringLiteral("Error")));
        QTest::qWait(SupportSystemData::probeReuseMs + 100);
        clock.restart();
        // The Retry and the refresh that follows it both load, and together they must still stay
        // under 3000 ms.
        section.handleLink(QStringLiteral("retryExternalIp"));
        section.load(); // the tab's refresh after the link
        elapsed = clock.elapsed();
        QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));

        // Slower than the main thread's bound, well within the loader's.
        const int slowMs = SupportSystemData::mainThreadProbeTimeout + 500;
        Server slow(*trusted);
        slow.setDefaultRoute(Server::delayed(Server::answer("203.0.113.8"), slowMs));
        SupportSystemData::setExternalIpUrl(QUrl(slow.url(QStringLiteral("/ip"))));
        QTest::qWait(SupportSystemData::probeReuseMs + 100);
        // The load runs on a std::thread, not the main thread, so the longer bound applies. join
        // blocks until it has finished.
        std::thread loader([&section]() { section.load(); });
        loader.join();
        QVERIFY2(section.text().contains(SupportTools::padLabel(QStringLiteral("WinInet:")) + QStringLiteral("OK")),
                 qPrintable(section.text().right(300)));
        // One request only: the loader's probe. The load right after it, within probeReuseMs, must
        // take that OK result in under 1 s without asking again.
        QCOMPARE(slow.requests().size(), 1);
        clock.restart();
        section.load();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(section.text().contains(SupportTools::padLabel(QStringLiteral("WinInet:")) + QStringLiteral("OK")));
        QCOMPARE(slow.requests().size(), 1);

        // Later, a load on the main thread probes again within its bound.
        QTest::qWait(SupportSystemData::probeReuseMs + 100);
        clock.restart();
        // Past the reuse window, a main-thread load probes again and gives up at its own bound.
        // The slow server therefore now shows Error.
        section.load();
        elapsed = clock.elapsed();
        QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
        QVERIFY(section.text().contains(SupportTools::padLabel(QStringLiteral("WinInet:")) + QStringLiteral("Error")));
    }

    // A whole load against a fixture system: memory, the probe, the order of
    // the last lines, the benchmark report and the problems.
    void loadFromFixture_data()
    {
        // 524288 kB is 512 MiB and shows as "0.5 GB", which counts as insufficient; 1048576 kB
        // shows as "1 GB" and does not. A value that cannot be read shows "-1 GB" and counts as
        // insufficient too.
        QTest::addColumn<QByteArray>("memInfo");
        QTest::addColumn<bool>("serverUp");
        QTest::addColumn<QString>("ram");
        QTest::addColumn<bool>("ramProblem");
        QTest::newRow("half a GiB, probe answered") << QByteArray("MemTotal:         524288 kB\n") << true << "0.5 GB"
                                                    << true;
        QTest::newRow("one GiB, probe refused") << QByteArray("MemTotal:        1048576 kB\n") << false << "1 GB"
                                                << false;
        QTest::newRow("meminfo malformed") << QByteArray("MemTotal: lots\n\xff") << true << "-1 GB" << true;
    }

    void loadFromFixture()
    {
        QFETCH(QByteArray, memInfo);
        QFETCH(bool, serverUp);
        QFETCH(QString, ram);
        QFETCH(bool, ramProblem);

        // Each row gets its own root named by its data tag, so rows never read each other's files.
        const QString root = TestSupport::Sandbox::root() + QStringLiteral("/fixture-") + QTest::currentDataTag();
        writeFile(root + QStringLiteral("/proc/meminfo"), memInfo);
        // The markup characters in PRETTY_NAME must show escaped in the text, which is checked
        // further down.
        writeFile(root + QStringLiteral("/etc/os-release"), "PRETTY_NAME=\"Test <OS> & Co\"\nVERSION_ID=\"7\"\n");
        SystemFacts::setRootPath(root);

        std::unique_ptr<Server> server;
        if (serverUp) {
            server = std::make_unique<Server>(*trusted);
            server->setDefaultRoute(Server::answer("203.0.113.9"));
            SupportSystemData::setExternalIpUrl(QUrl(server->url(QStringLiteral("/ip"))));
        } else {
            // Nothing is expected to listen on port 9 here, so the probe reports Error.
            SupportSystemData::setExternalIpUrl(QUrl(QStringLiteral("https://127.0.0.1:9/ip")));
        }

        SupportSystemData section;
        // Markup and newlines in the benchmark report must come out escaped and turned into <br>,
        // as the tail shows.
        section.setBenchmarkResult(QStringLiteral("/tmp/a<b>&c\nline 2\n"));
        section.load();
        const QString html = section.text();
        QStringList problems;
        if (ramProblem)
            problems.append(QStringLiteral("Insufficient RAM."));
        // The file systems problem follows the process's real listing, which the fixture root does
        // not replace.
        if (SupportSystemData::fileSystemsText().isEmpty())
            problems.append(QStringLiteral("Failed to find file systems."));
        QCOMPARE(section.errors(), problems);
        // With problems the text must start with the errors' HTML and two breaks; without them it
        // starts directly with the Operating System line.
        if (!problems.isEmpty())
            QVERIFY(html.startsWith(section.errorsHtml() + QStringLiteral("<br><br>")));
        else
            QVERIFY(html.startsWith(SupportTools::padLabel(QStringLiteral("Operating System:"))));
        QCOMPARE(lineOf(html, QStringLiteral("RAM:")), SupportTools::padLabel(QStringLiteral("RAM:")) + ram);
        QVERIFY2(html.contains(QStringLiteral("Test &lt;OS&gt; &amp; Co")), qPrintable(html));
        if (serverUp)
            QVERIFY(server->requests().value(0).startsWith("GET /ip HTTP/1."));

        // The probe's line, the listing (empty here) and the benchmark report
        // follow each other without breaks of their own.
        const QString tail = SupportTools::padLabel(QStringLiteral("WinInet:"))
                             + (serverUp ? QStringLiteral("OK") : QStringLiteral("Error"))
                             + SupportTools::padLabel(SupportSystemData::safeText(SupportSystemData::fileSystemsText()))
                             + SupportTools::padLabel(QStringLiteral("/tmp/a&lt;b&gt;&amp;c<br>line 2<br>"));
        QVERIFY2(html.endsWith(tail), qPrintable(html.right(200)));
        // Later loads show the report the same way.
        section.load();
        QVERIFY(section.text().endsWith(tail));

        const QString date = QDateTime::currentDateTime().date().toString(Qt::TextDate);
        // The System Time line shows today's date in TextDate form, with no time of day.
        QCOMPARE(lineOf(html, QStringLiteral("System Time:")), SupportTools::padLabel(QStringLiteral("System Time:")) + date);
        // preText must equal the current text wrapped by SupportTools::pre.
        QCOMPARE(section.preText(), SupportTools::pre(section.text()));
    }

    // The listing of this machine runs once per process and is kept.
    void fileSystemsListedOnce()
    {
        // Clears the kept listing so this load lists the disks again. The port 9 URL keeps the
        // probe off any real network.
        SupportSystemData::resetFileSystems();
        SupportSystemData::setExternalIpUrl(QUrl(QStringLiteral("https://127.0.0.1:9/")));
        SupportSystemData section;
        section.load();
        const QString first = SupportSystemData::fileSystemsText();
        if (first.isEmpty())
            QSKIP("this machine lists no local file system");
        QVERIFY(section.errors().isEmpty() || !section.errors().contains(QStringLiteral("Failed to find file systems.")));
        QVERIFY2(first.contains(QStringLiteral("DeviceID")), qPrintable(first));
        // No Space or Size line may still end in raw digits, which shows that the kept listing has
        // already been through the size rewrite.
        QVERIFY(!first.contains(QRegularExpression(QStringLiteral("(Space|Size)\\s*: \\d+\\n"))));
        QVERIFY(section.text().contains(SupportSystemData::safeText(first)));
        // A second section in the same process takes the same text, even
        // with the system files pointed elsewhere.
        SystemFacts::setRootPath(TestSupport::Sandbox::root() + QStringLiteral("/empty-root"));
        SupportSystemData other;
        other.load();
        QCOMPARE(SupportSystemData::fileSystemsText(), first);
    }
};

int main(int argc, char** argv)
{
    // The sandbox is created before the application, so it is in place before any test runs.
    TestSupport::Sandbox sandbox;
    // Set before the application is constructed, as Qt requires for application attributes.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    BaseApplication app(QStringLiteral("Quillara"), QStringLiteral("1.2.0"), argc, argv);
    TestSupportSystem tc;
    // qExec runs initTestCase first, then each slot with its data rows, with cleanup after each
    // one.
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_supportSystem.moc"

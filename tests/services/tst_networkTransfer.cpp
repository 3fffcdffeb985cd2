/*
 * Exercises NetworkTransfer and the blocking Downloader::download against local HttpTestServer
 * instances, some over TLS with one certificate trusted in initTestCase and another left
 * untrusted. Each test sets routes on a server and runs a transfer, either through runTransfer,
 * which watches signalComplete, or through Downloader::download. It then checks the returned
 * bytes, the error code and text, captured log lines, how many requests each server received, and
 * that the temporary folder is empty. init and cleanup check that folder around every test, so a
 * leaked file fails the test that left it. Tests that mount a filesystem, cap memory, set proxy
 * variables or delete the NetworkTools singleton rerun themselves in a child process.
 */
#include "testSupport.h"
#include "httpTestServer.h"
#include "residentMemory.h"

#include "_fileDirTools/fileDirTools.h"
#include "services/downloader.h"
#include "services/networkTools.h"
#include "services/networkTransfer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

#include <zlib.h>

using TestSupport::HttpTestServer;

namespace {

// What a transfer ended with.
struct Outcome
{
    // Counts every signalComplete seen, so a value above 1 exposes a second emission.
    int completions = 0;
    // success and code are filled from the first emission only and keep these defaults when none
    // arrived.
    bool success = false;
    QNetworkReply::NetworkError code = QNetworkReply::NoError;
};

// Attaches the spy before start, because start can emit signalComplete before returning, as
// addressWithoutPathCompletesAtOnce shows; a spy attached afterwards would miss that emission.
Outcome runTransfer(NetworkTransfer& transfer, const QString& url, bool quiet = true, int waitMs = 15000)
{
    QSignalSpy spy(&transfer, &NetworkTransfer::signalComplete);
    transfer.start(url, QString(), QString(), quiet);
    // Waits only when nothing has arrived yet: calling wait after a synchronous completion would
    // block for the whole waitMs, waiting for a second emission.
    if (spy.isEmpty())
        spy.wait(waitMs);
    // Nothing more may follow the one completion.
    QTest::qWait(50);
    Outcome outcome;
    outcome.completions = int(spy.count());
    if (!spy.isEmpty()) {
        // Argument 0 is the success flag and argument 1 the network error; the error type is
        // registered in initTestCase so the spy can store it.
        outcome.success = spy.at(0).at(0).toBool();
        outcome.code = spy.at(0).at(1).value<QNetworkReply::NetworkError>();
    }
    return outcome;
}

// Lists every entry in the transfer's temporary folder, system entries included and only . and ..
// left out, so a leftover of any kind makes the list non-empty.
QStringList temporaryFiles()
{
    return QDir(FileDirTools::temporaryFolderPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
}

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    // Returns a marker instead of empty bytes when the file cannot be opened, so a missing file
    // never compares equal to an expected empty or short content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeWhole(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // On failure QVERIFY returns from this helper only; the failure is still recorded for the
    // running test.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Binds an ephemeral local port and releases it when placeholder is destroyed at return, giving a
// port where connections are refused.
quint16 closedPort()
{
    QTcpServer placeholder;
    placeholder.listen(QHostAddress::LocalHost, 0);
    return placeholder.serverPort();
}

// Function-local statics keep the identities made once in initTestCase for every test; an empty
// optional makes HttpTestServer serve plain http.
std::optional<TestSupport::TlsIdentity>& trustedIdentity()
{
    static std::optional<TestSupport::TlsIdentity> identity;
    return identity;
}

std::optional<TestSupport::TlsIdentity>& untrustedIdentity()
{
    static std::optional<TestSupport::TlsIdentity> identity;
    return identity;
}

// Deflates data repeated repeat times into one continuous stream; windowBits follows zlib, so 31
// (15 + 16) writes a gzip wrapper and 15 a zlib wrapper. Returns empty bytes if zlib cannot be
// initialised.
QByteArray compressed(const QByteArray& data, int windowBits, int repeat = 1)
{
    z_stream stream = {};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    for (int i = 0; i < repeat; ++i) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        stream.avail_in = uInt(data.size());
        // Only the last pass finishes the stream; earlier passes feed input without flushing, so
        // 256 copies become one body rather than 256 separate ones.
        const int flush = i + 1 == repeat ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
            stream.avail_out = uInt(chunk.size());
            deflate(&stream, flush);
            // Appends whatever deflate wrote into the 64 KiB chunk; the loop continues while the
            // chunk came back completely full, since a partly filled chunk means this pass's
            // output is drained.
            out.append(chunk.constData(), chunk.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

// Builds a raw answer whose Content-Length is the size of the encoded body, so the client has to
// decode the Content-Encoding itself before use.
HttpTestServer::Route coded(const QByteArray& coding, const QByteArray& body)
{
    return HttpTestServer::raw("HTTP/1.1 200 OK\r\nContent-Encoding: " + coding + "\r\nContent-Length: "
                               + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

} // namespace

class TestNetworkTransfer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The metatype lets QSignalSpy hold the NetworkError argument of signalComplete.
        qRegisterMetaType<QNetworkReply::NetworkError>();
        trustedIdentity() = TestSupport::makeTlsIdentity("trustedTransfer");
        untrustedIdentity() = TestSupport::makeTlsIdentity("untrustedTransfer");
        QVERIFY(trustedIdentity() && untrustedIdentity());
        // Only the first identity is trusted; the second stays untrusted for the certificate
        // failure row.
        TestSupport::trustTlsIdentity(*trustedIdentity());
    }

    // Each test starts from an empty temporary folder, so counts taken inside a test are its own.
    void init() { QVERIFY(temporaryFiles().isEmpty()); }

    void cleanup()
    {
        // Replies released with deleteLater go before the next test looks.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Polls for up to 2 s and names the leftover entries in the failure message.
        QTRY_VERIFY2_WITH_TIMEOUT(temporaryFiles().isEmpty(), qPrintable(temporaryFiles().join(", ")), 2000);
    }

    void downloadsTheBody_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("http") << false;
        QTest::newRow("https, trusted certificate") << true;
    }

    void downloadsTheBody()
    {
        QFETCH(bool, tls);
        // nullopt gives a plain http server; otherwise it serves https with the trusted
        // certificate.
        HttpTestServer server(tls ? trustedIdentity() : std::nullopt);
        server.setRoute("/ip", HttpTestServer::answer("198.51.100.4\n"));
        // The last two arguments are the quiet flag and the time limit in seconds; without a
        // destination the body is returned.
        QCOMPARE(Downloader::download(QUrl(server.url("/ip")), true, 5), QByteArray("198.51.100.4\n"));

        // Into a destination: the old content is replaced and nothing is returned.
        const QString destination = TestSupport::Sandbox::root() + "/ip.txt";
        // The destination holds different content first, so the comparison below proves it was
        // replaced.
        writeWhole(destination, "old");
        const QByteArray result = Downloader::download(QUrl(server.url("/ip")), destination, true, 5);
        // With a destination the body goes to the file and nothing is returned.
        QVERIFY(result.isEmpty());
        QCOMPARE(readWhole(destination), QByteArray("198.51.100.4\n"));
        QVERIFY(QFile::remove(destination));
    }

    // Redirections: relative targets are resolved against the address
    // asked; ten are followed, the eleventh, a loop and a target that is not
    // http or https fail with a reason.
    void redirects_data()
    {
        // Each pair makes the server answer its path with a redirect to the given Location.
        QTest::addColumn<QList<QPair<QByteArray, QByteArray>>>("routes"); // path -> Location
        QTest::addColumn<QString>("start");
        QTest::addColumn<QByteArray>("body");          // empty: failure
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        // Counts every request the server received, the final /end included when it is reached.
        QTest::addColumn<int>("requests");

        using Routes = QList<QPair<QByteArray, QByteArray>>;
        // Expected code 0 and an empty reason for success; an empty reason matches any error text.
        QTest::newRow("absolute path") << Routes{{"/a", "/end"}} << "/a" << QByteArray("end") << 0 << "" << 2;
        QTest::newRow("relative to the folder")
            << Routes{{"/dir/a", "end"}} << "/dir/a" << QByteArray("dir end") << 0 << "" << 2;
        // "../end" from /dir/sub/a climbs one folder and also lands on /dir/end.
        QTest::newRow("dot dot") << Routes{{"/dir/sub/a", "../end"}} << "/dir/sub/a" << QByteArray("dir end") << 0
                                 << "" << 2;
        // SELF is replaced in redirects() by the server's own http address, giving an absolute
        // Location.
        QTest::newRow("whole address") << Routes{{"/a", "SELF/end"}} << "/a" << QByteArray("end") << 0 << "" << 2;
        // Expected to fail as a loop after two requests; error codes are compared as plain ints.
        QTest::newRow("query only") << Routes{{"/end", "?again=1"}} << "/end" << QByteArray() << 10 << "loop" << 2;
        // Starts both chains with the hop that ends at /end, then adds the numbered hops in the
        // loop below.
        Routes ten{{"/r9", "/end"}};
        Routes eleven{{"/r10", "/end"}};
        for (int i = 0; i < 10; ++i) {
            const QByteArray from = "/r" + QByteArray::number(i);
            const QByteArray to = "/r" + QByteArray::number(i + 1);
            // ten gets /r0→/r1 through /r8→/r9, plus /r9→/end: 10 redirects and 11 requests, /end
            // included. eleven gets /r0 through /r9→/r10, plus /r10→/end: 11 redirects, so /end is
            // never asked and the count is also 11.
            if (i < 9)
                ten.append({from, to});
            eleven.append({from, to});
        }
        QTest::newRow("ten redirects") << ten << "/r0" << QByteArray("end") << 0 << "" << 11;
        QTest::newRow("eleven redirects") << eleven << "/r0" << QByteArray() << 10 << "Too many redirects" << 11;
        // A redirect to its own address fails after a single request, before the same address is
        // asked again.
        QTest::newRow("to itself") << Routes{{"/a", "/a"}} << "/a" << QByteArray() << 10 << "loop" << 1;
        QTest::newRow("loop of two") << Routes{{"/a", "/b"}, {"/b", "/a"}} << "/a" << QByteArray() << 10 << "loop" << 2;
        // A target outside http and https fails after the first request, with a different code
        // from the loop rows.
        QTest::newRow("to ftp") << Routes{{"/a", "ftp://127.0.0.1/end"}} << "/a" << QByteArray() << 301
                                << "not an http or https" << 1;
        QTest::newRow("to a local file") << Routes{{"/a", "file:///etc/hostname"}} << "/a" << QByteArray() << 301
                                         << "not an http or https" << 1;
    }

    void redirects()
    {
        using Routes = QList<QPair<QByteArray, QByteArray>>;
        QFETCH(Routes, routes);
        QFETCH(QString, start);
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        QFETCH(QString, reason);
        QFETCH(int, requests);
        HttpTestServer server;
        server.setRoute("/end", HttpTestServer::answer("end"));
        server.setRoute("/dir/end", HttpTestServer::answer("dir end"));
        for (const auto& route : routes) {
            QByteArray location = route.second;
            // Substitutes the running server's port, which is only known once the server exists.
            location.replace("SELF", QString("http://127.0.0.1:%1").arg(server.port()).toLatin1());
            server.setRoute(route.first, HttpTestServer::redirect(location));
        }
        NetworkTransfer transfer;
        const Outcome outcome = runTransfer(transfer, server.url(start));
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(outcome.success, !body.isEmpty());
        QCOMPARE(int(outcome.code), code);
        QCOMPARE(transfer.readResult(), body);
        // contains with an empty reason is true, so success rows pass this check as long as the
        // other checks hold.
        QVERIFY2(transfer.errorText().contains(reason, Qt::CaseInsensitive), qPrintable(transfer.errorText()));
        QCOMPARE(server.requests().size(), requests);
    }

    // A redirect may move from http to https but never from https back to
    // plain http, at any hop: the refused address is never asked.
    void redirectsBetweenSchemes_data()
    {
        QTest::addColumn<QString>("startScheme");
        QTest::addColumn<QByteArray>("firstLocation"); // from /start on the starting server
        QTest::addColumn<QByteArray>("body");          // empty: refused
        QTest::addColumn<int>("plainRequests");
        QTest::addColumn<int>("secureRequests");

        // PLAIN, SECURE and CAPITALS are expanded in redirectsBetweenSchemes to the two servers'
        // addresses. The last two columns count requests on the plain and secure server.
        QTest::newRow("https to http") << "https" << QByteArray("PLAIN/ok") << QByteArray() << 0 << 1;
        QTest::newRow("https to http, scheme in capitals")
            << "https" << QByteArray("CAPITALS/ok") << QByteArray() << 0 << 1;
        // /start on the plain server, then /ok on the secure one: one request each.
        QTest::newRow("http to https") << "http" << QByteArray("SECURE/ok") << QByteArray("secure body") << 1 << 1;
        QTest::newRow("https to https") << "https" << QByteArray("SECURE/ok") << QByteArray("secure body") << 0 << 2;
        QTest::newRow("https, relative target") << "https" << QByteArray("/ok") << QByteArray("secure body") << 0 << 2;
        // The secure server's /back redirects to plain /ok, which must be refused, so the plain
        // server sees only /start.
        QTest::newRow("http to https, back to http")
            << "http" << QByteArray("SECURE/back") << QByteArray() << 1 << 1;
    }

    void redirectsBetweenSchemes()
    {
        QFETCH(QString, startScheme);
        QFETCH(QByteArray, firstLocation);
        QFETCH(QByteArray, body);
        QFETCH(int, plainRequests);
        QFETCH(int, secureRequests);
        HttpTestServer plain;
        HttpTestServer secure(trustedIdentity());
        const auto expand = [&](QByteArray location) {
            location.replace("SECURE", QString("https://127.0.0.1:%1").arg(secure.port()).toLatin1());
            // CAPITALS writes the plain scheme in upper case, so the downgrade check has to
            // compare schemes without regard to case.
            location.replace("CAPITALS", QString("HTTP://127.0.0.1:%1").arg(plain.port()).toLatin1());
            location.replace("PLAIN", QString("http://127.0.0.1:%1").arg(plain.port()).toLatin1());
            return location;
        };
        plain.setRoute("/ok", HttpTestServer::answer("plain body"));
        secure.setRoute("/ok", HttpTestServer::answer("secure body"));
        // /back on the secure server is the second hop of the last row.
        secure.setRoute("/back", HttpTestServer::redirect(expand("PLAIN/ok")));
        // /start goes on the server whose scheme the row begins with.
        HttpTestServer& first = startScheme == "https" ? secure : plain;
        first.setRoute("/start", HttpTestServer::redirect(expand(firstLocation)));

        NetworkTransfer transfer;
        TestSupport::LogCapture log;
        const Outcome outcome = runTransfer(transfer, first.url("/start"));
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(outcome.success, !body.isEmpty());
        QCOMPARE(transfer.readResult(), body);
        if (body.isEmpty()) {
            // A refused downgrade has to show in the code, the error text and the log alike.
            QCOMPARE(outcome.code, QNetworkReply::InsecureRedirectError);
            QVERIFY2(transfer.errorText().contains("from https to the unencrypted address"),
                     qPrintable(transfer.errorText()));
            QVERIFY2(log.contains("from https to the unencrypted address"), qPrintable(log.lines().join('\n')));
        } else {
            QCOMPARE(outcome.code, QNetworkReply::NoError);
            QVERIFY(transfer.errorText().isEmpty());
        }
        // Request counts prove the refused plain address was never asked.
        QCOMPARE(plain.requests().size(), plainRequests);
        QCOMPARE(secure.requests().size(), secureRequests);
    }

    // Every failure: an empty result, a debug line, no temporary file, the
    // destination as it was, and no wait past the time limit.
    void failuresLeaveNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("logged");
        // kind selects a route or a special target; logged is the text a line beginning
        // "Downloader:" must contain.
        QTest::newRow("500") << "500" << "Internal Server Error";
        QTest::newRow("404") << "404" << "Not Found";
        QTest::newRow("stalls past the limit") << "stall" << "no whole answer within 1000 ms";
        QTest::newRow("head only, then silence") << "silenthead" << "no whole answer within 1000 ms";
        QTest::newRow("closes before the promised length") << "truncated" << "failed";
        QTest::newRow("endless body") << "endless" << "no whole answer within 1000 ms";
        QTest::newRow("larger than allowed, announced") << "large" << "larger than 65536 bytes";
        QTest::newRow("larger than allowed, unannounced") << "endlesslimited" << "larger than 65536 bytes";
        QTest::newRow("untrusted certificate") << "untrusted" << "certificate";
        QTest::newRow("connection refused") << "refused" << "refused";
        QTest::newRow("not http") << "file" << "Only http and https";
    }

    void failuresLeaveNothing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, logged);
        HttpTestServer plain;
        HttpTestServer bad(*untrustedIdentity());
        plain.setRoute("/500", HttpTestServer::answer("oops", 500, "Internal Server Error"));
        plain.setRoute("/stall", HttpTestServer::stall("partial", 1000));
        plain.setRoute("/silenthead", HttpTestServer::stall(QByteArray(), 1000));
        plain.setRoute("/truncated", HttpTestServer::truncated("partial", 1000));
        plain.setRoute("/endless", HttpTestServer::endless());
        plain.setRoute("/endlesslimited", HttpTestServer::endless());
        plain.setRoute("/large", HttpTestServer::large(1 << 20));
        bad.setRoute("/untrusted", HttpTestServer::answer("should not be read"));
        // By default kind is the route's path; the branches below replace the address for rows not
        // served by routes on the plain server.
        QUrl url(plain.url("/" + kind));
        if (kind == "404")
            url = QUrl(plain.url("/nowhere"));
        else if (kind == "untrusted")
            url = QUrl(bad.url("/untrusted"));
        else if (kind == "refused")
            url = QUrl(QString("http://127.0.0.1:%1/x").arg(closedPort()));
        else if (kind == "file")
            url = QUrl::fromLocalFile(TestSupport::Sandbox::root() + "/local.txt");
        writeWhole(TestSupport::Sandbox::root() + "/local.txt", "local");
        // Only "large" (by its start) and "endlesslimited" (by its end) get a 65536-byte limit; 0
        // for the others.
        const qint64 limit = kind.startsWith("large") || kind.endsWith("limited") ? 65536 : 0;
        // Rows that must fail by their size get time enough to show it.
        const int seconds = limit > 0 ? 20 : 1;

        // Each row runs twice: once returning the body and once into a destination.
        for (const bool withDestination : {false, true}) {
            const QString destination = TestSupport::Sandbox::root() + "/kept.txt";
            // Rewritten on each pass, so the check below proves this pass left it untouched.
            writeWhole(destination, "kept");
            TestSupport::LogCapture log;
            QElapsedTimer clock;
            clock.start();
            const QByteArray result =
                Downloader::download(url, withDestination ? destination : QString(), true, seconds, limit);
            const qint64 elapsed = clock.elapsed();
            QVERIFY2(result.isEmpty(), result.left(100).constData());
            // Allows 3 s over the time limit: 1 s rows must end within 4000 ms, size-limit rows
            // within 23000 ms.
            QVERIFY2(elapsed < seconds * 1000 + 3000, qPrintable(QString::number(elapsed)));
            QCOMPARE(readWhole(destination), QByteArray("kept"));
            QVERIFY2(temporaryFiles().isEmpty(), qPrintable(temporaryFiles().join(", ")));
            bool found = false;
            for (const QString& line : log.lines())
                found = found || (line.startsWith("Downloader:") && line.contains(logged, Qt::CaseInsensitive));
            QVERIFY2(found, qPrintable(log.lines().join("\n")));
        }
    }

    // A link at the destination is replaced as an entry, never written
    // through: its target sees nothing. A FIFO stays a FIFO, and its reader
    // sees nothing; a folder or a missing parent keeps the body out and
    // leaves no file.
    void destinationsThatAreNotFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("stored");
        // Only the link row is expected to store the body, as a regular file replacing the link.
        QTest::newRow("link to a file") << "link" << true;
        QTest::newRow("fifo") << "fifo" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("missing parent") << "missing parent" << false;
    }

    void destinationsThatAreNotFiles()
    {
        QFETCH(QString, kind);
        QFETCH(bool, stored);
        HttpTestServer server;
        server.setRoute("/body", HttpTestServer::answer("new body"));
        // Each row gets its own folder, so entries made for one kind never meet another.
        const QString folder = TestSupport::Sandbox::root() + "/dest-" + kind;
        QVERIFY(QDir().mkpath(folder));
        const QString target = folder + "/target.txt";
        // The target's own content is checked after the download: a write through the link would
        // change it.
        writeWhole(target, "target");
        QString destination = folder + "/dest";
        if (kind == "link")
            QVERIFY(QFile::link(target, destination));
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(destination).constData(), 0600), 0);
        else if (kind == "folder")
            QVERIFY(QDir().mkpath(destination + "/inside"));
        else
            destination = folder + "/missing/dest";
        // The download returns empty in every row, including the one that stores the body.
        QVERIFY(Downloader::download(QUrl(server.url("/body")), destination, true, 5).isEmpty());
        QCOMPARE(readWhole(target), QByteArray("target"));
        const QFileInfo info(destination);
        if (stored) {
            // isFile follows links, so the isSymLink check is what shows the link entry itself was
            // replaced by a regular file.
            QVERIFY(info.isFile() && !info.isSymLink());
            QCOMPARE(readWhole(destination), QByteArray("new body"));
        } else if (kind == "folder") {
            QVERIFY(info.isDir());
            QVERIFY(QFileInfo::exists(destination + "/inside"));
        } else if (kind == "fifo") {
            // lstat reads the entry itself rather than following it, so the FIFO's own type is
            // checked.
            struct stat facts;
            QCOMPARE(::lstat(QFile::encodeName(destination).constData(), &facts), 0);
            QVERIFY(S_ISFIFO(facts.st_mode));
        } else {
            QVERIFY(!info.exists());
        }
        QVERIFY(temporaryFiles().isEmpty());
    }

    // A body the result file cannot hold (a full disk) fails, and no part
    // of it stays behind.
    void fullDiskLeavesNoPartialFile()
    {
        // In the parent this only launches the child and judges its exit code; the body below runs
        // only in the child.
        if (!TestSupport::isTestChild()) {
            if (::geteuid() != 0)
                QSKIP("needs root to mount a small tmpfs over the temporary folder");
            QString output;
            const int code =
                TestSupport::runTestInChild("fullDiskLeavesNoPartialFile", QProcessEnvironment(), &output, 60000);
            // 77 is the code the child leaves with when the mount fails.
            if (code == 77)
                QSKIP("mounting a tmpfs is not possible here");
            QVERIFY2(code == 0, qPrintable(QString("child exited with %1:\n%2").arg(code).arg(output)));
            return;
        }
        const QString folder = FileDirTools::temporaryFolderPath();
        QVERIFY(QDir().mkpath(folder));
        // A 256 KiB tmpfs over the temporary folder cannot hold the 1 MiB body, forcing a storage
        // failure.
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=256k") != 0)
            ::_exit(77);
        // Detaches the mount when the scope ends, failed checks included, so the folder is not
        // left covered.
        struct Unmount
        {
            QByteArray path;
            ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
        } unmount{QFile::encodeName(folder)};
        HttpTestServer server;
        server.setRoute("/big", HttpTestServer::large(1 << 20));
        server.setRoute("/small", HttpTestServer::answer("fits"));
        const QString destination = TestSupport::Sandbox::root() + "/dest.bin";
        writeWhole(destination, "kept");
        TestSupport::LogCapture log;
        // The destination keeps its old content although the body could not be stored.
        QVERIFY(Downloader::download(QUrl(server.url("/big")), destination, true, 10).isEmpty());
        QCOMPARE(readWhole(destination), QByteArray("kept"));
        // Without a destination the body also goes through the temporary folder, so it fails too.
        QVERIFY(Downloader::download(QUrl(server.url("/big")), true, 10).isEmpty());
        QVERIFY2(temporaryFiles().isEmpty(), qPrintable(temporaryFiles().join(", ")));
        QVERIFY(log.contains("could not be stored"));
        // The disk is usable again afterwards.
        QCOMPARE(Downloader::download(QUrl(server.url("/small")), true, 10), QByteArray("fits"));
    }

    // The body goes to the file as it arrives and the limit is checked as it
    // arrives: resident memory stays bounded by a buffer, whatever the size.
    void downloadMemoryIsBounded_data()
    {
        QTest::addColumn<bool>("endless");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("seconds");
        // The file row gets 120 s for 512 MiB; endless rows get 3 s, and only the 4096 row can end
        // early, by size.
        QTest::newRow("512 MiB into a file") << false << qint64(0) << 120;
        QTest::newRow("endless, no size limit") << true << qint64(0) << 3;
        QTest::newRow("endless, 4096-byte limit") << true << qint64(4096) << 3;
    }

    void downloadMemoryIsBounded()
    {
        // Runs in a child so the bounded memory environment and ceiling do not affect the other
        // tests.
        QS_RUN_IN_CHILD_WITH(180000, TestSupport::boundedMemoryEnvironment());
        QFETCH(bool, endless);
        QFETCH(qint64, limit);
        QFETCH(int, seconds);
        // 512 << 20 is 536870912 bytes.
        const qint64 size = qint64(512) << 20;
        HttpTestServer server;
        server.setRoute("/big", endless ? HttpTestServer::flood() : HttpTestServer::large(size));
        const QString destination = TestSupport::Sandbox::root() + "/big.bin";
        const qint64 peakBefore = TestSupport::peakResidentKiB();
        // peakResidentKiB is in KiB, so 1024 * 1024 on top of it sets the ceiling 1 GiB above the
        // peak before the download.
        const TestSupport::MemoryCeiling ceiling(peakBefore + 1024 * 1024);
        QElapsedTimer clock;
        clock.start();
        const QByteArray result = Downloader::download(QUrl(server.url("/big")), destination, true, seconds, limit);
        const qint64 elapsed = clock.elapsed();
        const qint64 grownKiB = TestSupport::peakResidentKiB() - peakBefore;
        qDebug() << "peak grew by" << grownKiB << "KiB in" << elapsed << "ms";
        QVERIFY(result.isEmpty());
        // Endless rows never complete, so no file may exist; the finite row leaves the whole body.
        QCOMPARE(QFileInfo(destination).exists(), !endless);
        if (!endless) {
            QCOMPARE(QFileInfo(destination).size(), size);
            QVERIFY(QFile::remove(destination));
        } else if (limit > 0) {
            // With the 4096-byte limit the download must end within 1 s, well before its 3 s time
            // limit.
            QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed))); // ended by the size, not the time
        }
        // 48 MiB of growth is far below the 512 MiB body, so the body cannot have been held in
        // memory.
        QVERIFY2(grownKiB < 48 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(grownKiB)));
    }

    // A head that never ends, from the server or from a proxy (a plain
    // request through it, or its answer to CONNECT): the download fails at
    // the head's bound, long before its time limit, in a few MiB.
    void headsAreBounded_data()
    {
        QTest::addColumn<QString>("via");
        QTest::addColumn<QString>("logged");
        QTest::newRow("server") << "server" << "header is too long";
        QTest::newRow("proxy, http") << "proxy http" << "too long";
        QTest::newRow("proxy, CONNECT") << "proxy https" << "too long";
    }

    void headsAreBounded()
    {
        QFETCH(QString, via);
        QFETCH(QString, logged);
        HttpTestServer endless; // every path, a CONNECT's too, gets the endless head
        endless.setDefaultRoute(HttpTestServer::endlessHead());
        // The sandbox clears the proxy variables as the child starts.
        QProcessEnvironment environment = TestSupport::boundedMemoryEnvironment();
        // The proxy address travels in a variable of its own; the child copies it into the proxy
        // variables below.
        environment.insert(QStringLiteral("QS_TEST_PROXY"), QStringLiteral("http://127.0.0.1:%1").arg(endless.port()));
        QS_RUN_IN_CHILD_WITH(60000, environment);
        if (via != "server") {
            // Server rows keep the proxy variables cleared; proxy rows point all three at the
            // endless server.
            for (const char* name : {"http_proxy", "https_proxy", "all_proxy"})
                qputenv(name, qgetenv("QS_TEST_PROXY"));
        }
        // Removed in both spellings so no host is exempted from the proxy.
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
        QUrl url(endless.url("/ip"));
        // Names under example.test are not served here; the request reaches only the proxy, which
        // answers the plain request or the CONNECT with the endless head.
        if (via == "proxy http")
            url = QUrl(QStringLiteral("http://ip.example.test/ip"));
        else if (via == "proxy https")
            url = QUrl(QStringLiteral("https://ip.example.test/ip"));
        const qint64 peakBefore = TestSupport::peakResidentKiB();
        // The ceiling sits 512 MiB (524288 KiB) above the peak before the download.
        const TestSupport::MemoryCeiling ceiling(peakBefore + 512 * 1024);
        TestSupport::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        const QByteArray result = Downloader::download(url, true, 5);
        const qint64 elapsed = clock.elapsed();
        const qint64 grownKiB = TestSupport::peakResidentKiB() - peakBefore;
        qDebug() << "peak grew by" << grownKiB << "KiB in" << elapsed << "ms";
        QVERIFY(result.isEmpty());
        // Under 3 s while the time limit is 5 s, so the failure comes from the head bound, not the
        // clock.
        QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
        // 16 MiB of growth bounds how much of the endless head was kept.
        QVERIFY2(grownKiB < 16 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(grownKiB)));
        QVERIFY2(log.contains(logged), qPrintable(log.lines().join('\n')));
        QVERIFY2(temporaryFiles().isEmpty(), qPrintable(temporaryFiles().join(", ")));
    }

    // Chunks and content codings are undone; what cannot be undone fails.
    void codingsAreDecoded_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("body"); // empty: the download fails
        const QByteArray ip = "203.0.113.7";
        // Chunked answer head; each row below appends its own chunks.
        const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        QTest::newRow("chunked") << chunked + "b\r\n203.0.113.7\r\n0\r\n\r\n" << ip;
        // "zz" is not a hexadecimal size, so the chunked body cannot be parsed and the download
        // must fail.
        QTest::newRow("chunked, malformed") << chunked + "zz\r\n203.0.113.7\r\n0\r\n\r\n" << QByteArray();
        // windowBits 31 gives a gzip body, 15 a zlib-wrapped one for the deflate coding.
        QTest::newRow("gzip") << coded("gzip", compressed(ip, 31)).bytes << ip;
        QTest::newRow("deflate") << coded("deflate", compressed(ip, 15)).bytes << ip;
        QTest::newRow("br") << coded("br", QByteArray("\x0b\x05\x80\x32\x30\x33\x2e\x30\x2e\x31\x31\x33\x2e\x37\x03", 15)).bytes
                            << ip;
        // An unknown coding fails instead of handing the still-encoded bytes back as the body.
        QTest::newRow("unknown coding") << coded("x-quillara", ip).bytes << QByteArray();
    }

    void codingsAreDecoded()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, body);
        // Served over https with the trusted certificate, so decoding is tested on the TLS path.
        HttpTestServer server(trustedIdentity());
        server.setRoute("/ip", HttpTestServer::raw(answer));
        TestSupport::LogCapture log;
        QCOMPARE(Downloader::download(QUrl(server.url("/ip")), true, 5), body);
        // A failed decode must leave a line from the downloader.
        if (body.isEmpty())
            QVERIFY2(log.contains("Downloader:"), qPrintable(log.lines().join('\n')));
    }

    // The end of the TLS session ends an answer without a length, though the
    // server keeps the connection.
    void closeNotifyEndsTheAnswer()
    {
        HttpTestServer server(trustedIdentity());
        // The answer carries no length; the server ends the TLS session but holds the TCP
        // connection open.
        server.setRoute("/ip", HttpTestServer::closeNotifyThenHold("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n203.0.113.7"));
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(Downloader::download(QUrl(server.url("/ip")), true, 5), QByteArray("203.0.113.7"));
        // Under 2 s against a 5 s limit, so the answer ended with the TLS session, not by timeout.
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    }

    // A small compressed body that expands far past the limit fails at the
    // limit as the decoded bytes come, cleanly and at once.
    void compressionBombFailsAtTheLimit()
    {
        QS_RUN_IN_CHILD_WITH(60000, TestSupport::boundedMemoryEnvironment());
        HttpTestServer server;
        // 256 passes of 1 MiB of zeros decode to 256 MiB, yet compress to less than 1 MiB.
        const QByteArray bomb = compressed(QByteArray(1 << 20, '\0'), 31, 256); // 256 MiB of zeros
        QVERIFY(bomb.size() < 1 << 20);
        server.setRoute("/bomb", coded("gzip", bomb));
        const qint64 peakBefore = TestSupport::peakResidentKiB();
        TestSupport::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        const QString destination = TestSupport::Sandbox::root() + "/bomb.bin";
        // The limit 1 << 20 is the 1048576 bytes named in the logged message.
        const QByteArray result = Downloader::download(QUrl(server.url("/bomb")), destination, true, 20, 1 << 20);
        const qint64 elapsed = clock.elapsed();
        const qint64 grownKiB = TestSupport::peakResidentKiB() - peakBefore;
        QVERIFY(result.isEmpty());
        // No partial destination stays behind, although decoded bytes were arriving.
        QVERIFY(!QFileInfo::exists(destination));
        QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
        QVERIFY2(log.contains("larger than 1048576 bytes"), qPrintable(log.lines().join('\n')));
        // The failure has to be reported as the size limit, not as an internal problem.
        QVERIFY2(!log.contains("Internal problem"), qPrintable(log.lines().join('\n')));
        // 32 MiB of growth is a small fraction of the 256 MiB the body decodes to.
        QVERIFY2(grownKiB < 32 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(grownKiB)));
        QVERIFY2(temporaryFiles().isEmpty(), qPrintable(temporaryFiles().join(", ")));
    }

    void addressWithoutPathCompletesAtOnce()
    {
        HttpTestServer server;
        NetworkTransfer transfer;
        QSignalSpy spy(&transfer, &NetworkTransfer::signalComplete);
        // With no path after the port, start completes before returning: false with NoError, and
        // no request goes out.
        transfer.start(QString("http://127.0.0.1:%1").arg(server.port()), QString(), QString(), false);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        QCOMPARE(spy.at(0).at(1).value<QNetworkReply::NetworkError>(), QNetworkReply::NoError);
        QElapsedTimer clock;
        clock.start();
        // The blocking download of such an address also returns empty at once.
        QVERIFY(Downloader::download(QUrl(QString("http://127.0.0.1:%1").arg(server.port())), false, 5).isEmpty());
        QVERIFY(clock.elapsed() < 1000);
        // Waits so a late request would still reach the server before the check.
        QTest::qWait(100);
        QVERIFY(server.requests().isEmpty());
    }

    // Starting again while running drops the first reply without a signal;
    // cancelling an idle transfer emits nothing, a running one exactly once.
    void restartAndCancel()
    {
        HttpTestServer server;
        server.setRoute("/stall", HttpTestServer::stall());
        server.setRoute("/ok", HttpTestServer::answer("ok"));
        NetworkTransfer transfer;
        QSignalSpy spy(&transfer, &NetworkTransfer::signalComplete);
        // Cancelling while idle emits nothing.
        transfer.slotCancel();
        QCOMPARE(spy.count(), 0);

        transfer.start(server.url("/stall"), QString(), QString(), true);
        // Waits until the stalling request reached the server, so the restart replaces a reply
        // that is really running.
        QTRY_COMPARE(server.requests().size(), 1);
        transfer.start(server.url("/ok"), QString(), QString(), true);
        QTRY_COMPARE(spy.count(), 1);
        QTest::qWait(100);
        // The short wait confirms the dropped first reply never emits later.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), true);
        QCOMPARE(transfer.readResult(), QByteArray("ok"));

        spy.clear();
        transfer.start(server.url("/stall"), QString(), QString(), true);
        // Third request: the first stall, /ok and this stall.
        QTRY_COMPARE(server.requests().size(), 3);
        transfer.slotCancel();
        // Cancel emits before returning, so the count is checked without waiting.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        QCOMPARE(spy.at(0).at(1).value<QNetworkReply::NetworkError>(), QNetworkReply::OperationCanceledError);
        // The transfer is idle again, so a second cancel emits nothing.
        transfer.slotCancel();
        QTest::qWait(100);
        QCOMPARE(spy.count(), 1);
        // The cancelled run's body is gone with it.
        QVERIFY(transfer.readResult().isEmpty());
    }

    // A cancelled transfer's client thread ends at once, even while its
    // server is silent: none is left running into the program's exit.
    void cancelledTransfersLeaveNoThreads()
    {
        HttpTestServer server;
        server.setRoute("/stall", HttpTestServer::stall());
        // Counts this process's threads through /proc/self/task, one directory per thread.
        const auto threads = []() {
            return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        };
        {
            // A warm-up transfer against a closed port makes Qt start its manager threads before
            // the baseline is taken, so they are not counted as leftovers.
            NetworkTransfer warmUp; // Qt's own threads for the manager
            QVERIFY(!runTransfer(warmUp, QString("http://127.0.0.1:%1/x").arg(closedPort())).success);
        }
        const qsizetype before = threads();
        std::vector<std::unique_ptr<NetworkTransfer>> transfers;
        for (int i = 0; i < 8; ++i) {
            transfers.push_back(std::make_unique<NetworkTransfer>());
            transfers.back()->start(server.url("/stall"), QString(), QString(), true);
        }
        QTRY_COMPARE(server.requests().size(), 8);
        // Each running transfer adds at least one thread while its server stays silent.
        QVERIFY(threads() >= before + 8);
        QElapsedTimer clock;
        clock.start();
        for (auto& transfer : transfers)
            transfer->slotCancel();
        // Runs deferred deletions now, so replies released by the cancels are destroyed before
        // counting.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Threads must fall back to the baseline within 3 s of polling and within 1.5 s of the
        // first cancel.
        QTRY_VERIFY2_WITH_TIMEOUT(threads() <= before, qPrintable(QString::number(threads())), 3000);
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    }

    // The result file belongs to the transfer until it is taken; reset
    // removes it.
    void resultFileOwnership()
    {
        HttpTestServer server;
        server.setRoute("/ok", HttpTestServer::answer("body"));
        QString taken;
        {
            NetworkTransfer transfer;
            QVERIFY(runTransfer(transfer, server.url("/ok")).success);
            QCOMPARE(transfer.readResult(), QByteArray("body"));
            // Taking the path hands the file to the caller; the transfer no longer reads from it
            // afterwards.
            taken = transfer.takeResultPath();
            QCOMPARE(readWhole(taken), QByteArray("body"));
            QVERIFY(transfer.readResult().isEmpty());

            QVERIFY(runTransfer(transfer, server.url("/ok")).success);
            const QString second = transfer.takeResultPath();
            // Each run writes a fresh file, so taking a path never hands out a later run's file.
            QVERIFY(second != taken);
            QVERIFY(QFile::remove(second));

            QVERIFY(runTransfer(transfer, server.url("/ok")).success);
            // Two entries: the taken file and the third run's file, still owned by the transfer.
            QCOMPARE(temporaryFiles().size(), 2);
            transfer.reset();
            // reset removes only the file it still owns; the taken one stays.
            QCOMPARE(temporaryFiles().size(), 1);
            QVERIFY(transfer.currentUrl().isEmpty());
        }
        // The taken file outlives the transfer's destruction.
        QCOMPARE(readWhole(taken), QByteArray("body"));
        QVERIFY(QFile::remove(taken));
    }

    void progressCounts()
    {
        HttpTestServer server;
        // 3 * 1024 * 1024 is 3145728 bytes.
        const int size = 3 * 1024 * 1024;
        server.setRoute("/big", HttpTestServer::large(size));
        NetworkTransfer transfer;
        QSignalSpy progress(&transfer, &NetworkTransfer::signalProgress);
        QVERIFY(runTransfer(transfer, server.url("/big")).success);
        QVERIFY(!progress.isEmpty());
        // The last report has both received and total at the full size.
        QCOMPARE(progress.last().at(0).toInt(), size);
        QCOMPARE(progress.last().at(1).toInt(), size);
        QCOMPARE(transfer.readResult().size(), size);
        transfer.reset();

        // Counts past 2 GiB keep their low 32 bits; an unknown total stays -1.
        progress.clear();
        // Calls the slot by name with 64-bit counts to reach values a real download here would not
        // produce.
        QVERIFY(QMetaObject::invokeMethod(&transfer, "slotTransferProgress", Q_ARG(qlonglong, 0x80000010LL),
                                          Q_ARG(qlonglong, 0x100000005LL)));
        QVERIFY(QMetaObject::invokeMethod(&transfer, "slotTransferProgress", Q_ARG(qlonglong, 7),
                                          Q_ARG(qlonglong, -1)));
        QCOMPARE(progress.count(), 2);
        // 0x80000010 is 2147483664; its low 32 bits read as an int give 2147483664 − 4294967296 =
        // −2147483632.
        QCOMPARE(progress.at(0).at(0).toInt(), int(0x80000010u - 0x100000000LL));
        // 0x100000005 keeps its low 32 bits, 5.
        QCOMPARE(progress.at(0).at(1).toInt(), 5);
        // An unknown total of −1 passes through unchanged.
        QCOMPARE(progress.at(1).at(1).toInt(), -1);
    }

    // Not quiet: a failure shows the box with the error line; quiet: none.
    void failureMessageBox_data()
    {
        QTest::addColumn<bool>("quiet");
        QTest::newRow("not quiet") << false;
        QTest::newRow("quiet") << true;
    }

    void failureMessageBox()
    {
        QFETCH(bool, quiet);
        HttpTestServer server;
        server.setRoute("/500", HttpTestServer::answer("oops", 500, "Internal Server Error"));
        bool shown = false;
        QString title;
        QString text;
        // The handler records the box's title and text, then accepts it; the watch lasts 3 s in
        // the quiet row and 10 s otherwise.
        TestSupport::whenModal<QMessageBox>(
            [&](QMessageBox* box) {
                shown = true;
                title = box->windowTitle();
                text = box->text();
                box->accept();
            },
            quiet ? 3000 : 10000);
        NetworkTransfer transfer;
        const Outcome outcome = runTransfer(transfer, server.url("/500"), quiet);
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(outcome.code, QNetworkReply::InternalServerError);
        if (quiet) {
            // Waits past the 3000 ms watch so a late box would have been recorded.
            QTest::qWait(3200); // past the watcher's limit
            QVERIFY(!shown);
            return;
        }
        QVERIFY(shown);
        QCOMPARE(title, QStringLiteral("Error Encountered"));
        QCOMPARE(text, QStringLiteral("Transfer failed, please try again later.\nError Code: 401 (Unknown Error)"));
    }

    // A blocking download that is not quiet shows the box too, and returns
    // empty once it is answered.
    void downloadThatIsNotQuietShowsTheBox()
    {
        HttpTestServer server;
        server.setRoute("/500", HttpTestServer::answer("oops", 500, "Internal Server Error"));
        bool shown = false;
        TestSupport::whenModal<QMessageBox>([&](QMessageBox* box) {
            shown = true;
            box->accept();
        });
        // Not quiet (false): the box appears during the blocking call and the call returns empty
        // once it is accepted.
        QVERIFY(Downloader::download(QUrl(server.url("/500")), false, 5).isEmpty());
        QVERIFY(shown);
    }

    // From another thread, the download runs on the manager's thread and the
    // caller gets its body; the manager is never touched from the caller's
    // thread.
    void downloadFromAnotherThread()
    {
        HttpTestServer server;
        server.setRoute("/ip", HttpTestServer::answer("192.0.2.9"));
        // Fetched on the main thread before the worker starts, so the manager already exists
        // there.
        QNetworkAccessManager* manager = NetworkTools::instance()->networkAccessManager();
        QVERIFY(manager);
        QByteArray result;
        QThread* managerThreadSeen = nullptr;
        TestSupport::LogCapture log;
        // The worker blocks in download while the main thread keeps its event loop running in
        // QTRY, so the manager's thread can serve the request.
        std::unique_ptr<QThread> worker(QThread::create([&]() {
            result = Downloader::download(QUrl(server.url("/ip")), true, 5);
            managerThreadSeen = NetworkTools::instance()->networkAccessManager()->thread();
        }));
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
        QCOMPARE(result, QByteArray("192.0.2.9"));
        // The manager stays on the application's main thread after serving the worker.
        QCOMPARE(managerThreadSeen, QCoreApplication::instance()->thread());
        // Any log line naming QObject or threads fails the test, catching Qt's cross-thread
        // warnings.
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains("QObject") && !line.contains("thread", Qt::CaseInsensitive), qPrintable(line));
    }

    // A manager thread that never gets to it (here: blocked waiting for the
    // caller) costs the caller the time limit and the grace, not a hang.
    void downloadFromAnotherThreadWhileTheOwnerIsBlocked()
    {
        HttpTestServer server;
        server.setRoute("/ip", HttpTestServer::answer("192.0.2.9"));
        // Starts non-empty so that a result never assigned cannot pass the emptiness check.
        QByteArray result = "unset";
        qint64 elapsed = 0;
        std::unique_ptr<QThread> worker(QThread::create([&]() {
            QElapsedTimer clock;
            clock.start();
            result = Downloader::download(QUrl(server.url("/ip")), true, 1);
            elapsed = clock.elapsed();
        }));
        TestSupport::LogCapture log;
        worker->start();
        // wait blocks the main thread, whose event loop owns the manager, so the handed-over
        // download is never run.
        QVERIFY(worker->wait(30000)); // blocks this thread's event loop
        QVERIFY(result.isEmpty());
        // The call must last about the limit plus the grace: with the 1 s limit the accepted range
        // is from 900 ms plus the grace up to 4000 ms plus the grace.
        QVERIFY2(elapsed >= 1000 + Downloader::handOverGraceMs - 100 && elapsed < 1000 + Downloader::handOverGraceMs + 3000,
                 qPrintable(QString::number(elapsed)));
        QVERIFY(log.contains("was not fetched in time"));
        // The abandoned job does nothing when this thread gets to it.
        QTest::qWait(200);
        // Once the main thread runs again, the abandoned job sends no request.
        QVERIFY(server.requests().isEmpty());
    }

    // After shutdown nothing touches the deleted front end: a running
    // transfer completes with failure, later ones fail at once.
    void afterShutdown()
    {
        // Runs in a child because it deletes the NetworkTools singleton, which the other tests
        // need.
        if (!TestSupport::isTestChild()) {
            QString output;
            const int code = TestSupport::runTestInChild("afterShutdown", QProcessEnvironment(), &output, 60000);
            QVERIFY2(code == 0, qPrintable(QString("child exited with %1:\n%2").arg(code).arg(output)));
            return;
        }
        HttpTestServer server;
        server.setRoute("/stall", HttpTestServer::stall());
        NetworkTransfer running;
        QSignalSpy spy(&running, &NetworkTransfer::signalComplete);
        running.start(server.url("/stall"), QString(), QString(), true);
        QTRY_COMPARE(server.requests().size(), 1);

        // Deleting the singleton must end the running transfer with a failed completion.
        delete NetworkTools::instance();
        QVERIFY(!NetworkTools::instance());
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), false);

        TestSupport::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        // Fails within 1 s, without waiting for its 5 s limit.
        QVERIFY(Downloader::download(QUrl(server.url("/stall")), false, 5).isEmpty());
        QVERIFY(clock.elapsed() < 1000);
        QVERIFY(log.contains("the network layer is gone"));

        NetworkTransfer later;
        QSignalSpy laterSpy(&later, &NetworkTransfer::signalComplete);
        // Completes before start returns, with a shutdown message in its error text.
        later.start(server.url("/stall"), QString(), QString(), false); // no box either
        QCOMPARE(laterSpy.count(), 1);
        QCOMPARE(laterSpy.at(0).at(0).toBool(), false);
        QVERIFY(later.errorText().contains("shutting down"));
        // Still only the first stall request: nothing after shutdown reached the server.
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(temporaryFiles().isEmpty());
    }
};

QS_TEST_MAIN(TestNetworkTransfer)
#include "tst_networkTransfer.moc"

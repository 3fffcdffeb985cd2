#include "testSupport.h"
#include "httpTestServer.h"
#include "stubOpener.h"

#include "_fileDirTools/fileDirTools.h"
#include "services/baseSettings.h"
#include "services/networkTools.h"
#include "tools/temporaryPath.h"

#include <QAuthenticator>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using TestSupport::HttpTestServer;

namespace {

// Runs the reply to its end and keeps it for inspection.
std::unique_ptr<QNetworkReply> finished(QNetworkReply* reply)
{
    // Ownership is taken at once, so the reply is deleted even when a later check in the test
    // returns early. A null reply gives an empty pointer.
    std::unique_ptr<QNetworkReply> owned(reply);
    // A reply that has already finished will not emit finished again, so the wait is skipped.
    // Otherwise the wait lasts at most 15 s, and an unfinished reply is returned as it is.
    if (reply && !reply->isFinished()) {
        QSignalSpy spy(reply, &QNetworkReply::finished);
        spy.wait(15000);
    }
    return owned;
}

// An invalid QVariant removes the key, so the built-in default applies. Any other value is stored
// unchanged, including text that is not a boolean.
void setUseSystemProxy(const QVariant& value)
{
    BaseSettings settings;
    settings.beginGroup(QStringLiteral("common"));
    if (value.isValid())
        settings.setValue(QStringLiteral("useSystemProxyConfiguration"), value);
    else
        settings.remove(QStringLiteral("useSystemProxyConfiguration"));
}

// The header lines of the attachment part of a draft message.
QList<QByteArray> attachmentHeaders(const QByteArray& message)
{
    // Splitting at LF and chopping a trailing CR lets CRLF and LF lines compare the same.
    const QList<QByteArray> parts = message.split('\n');
    QList<QByteArray> headers;
    bool inAttachment = false;
    for (QByteArray line : parts) {
        line.chop(line.endsWith('\r') ? 1 : 0);
        // Collection starts at the attachment's Content-Type line and stops at the first empty
        // line, which separates the part's headers from its body. The result is empty if the
        // message has no such line.
        if (line.startsWith("Content-Type: application/octet-stream"))
            inAttachment = true;
        if (inAttachment) {
            if (line.isEmpty())
                break;
            headers.append(line);
        }
    }
    return headers;
}

struct RecordedOpens
{
    QList<QUrl> urls;
    bool answer = true;
};

} // namespace

class TestNetworkTools : public QObject
{
    Q_OBJECT

    RecordedOpens opens;

private Q_SLOTS:
    void initTestCase()
    {
        // The registration lets QSignalSpy keep the authenticator argument of
        // signalAuthenticationRequired.
        qRegisterMetaType<QAuthenticator*>();
        // The opener captures `this`, so it always writes to the `opens` that init resets. It
        // stays installed for the whole run, except while draftNobodyTakesIsAFailure clears it.
        NetworkTools::setMailOpener([this](const QUrl& url) {
            opens.urls.append(url);
            return opens.answer;
        });
    }

    void init()
    {
        // With a fresh record, counts such as one opened URL refer to the current test only.
        opens = RecordedOpens();
        setUseSystemProxy(QVariant());
    }

    void errorTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        // Each code maps to a name, and the text takes the form "Error Code: N (name)". For
        // example, code 3 gives "Error Code: 3 (Host Not Found)". Codes that are not listed,
        // including negative ones, give "Unknown Error".
        const QList<QPair<int, const char*>> table{
            {0, "NoError"},
            {1, "Connection Refused"},
            {2, "Remote Host Closed"},
            {3, "Host Not Found"},
            {4, "Timeout"},
            {5, "Operation Canceled"},
            {6, "SSL Handshake Failed"},
            {7, "Temporary Network Failure"},
            {99, "Unknown Network Error"},
            {101, "Proxy Connection Refused"},
            {102, "Proxy Connection Closed"},
            {103, "Proxy Not Found"},
            {104, "Proxy Timeout"},
            {105, "Proxy Authentication Required"},
            {199, "Unknown Proxy Error"},
            {201, "Content Access Denied"},
            {202, "Content Operation Not Permitted"},
            {203, "Content Not Found"},
            {204, "Authentication Required"},
            {205, "Content ReSend Error"},
            {299, "Unknown Content Error"},
            {301, "Protocol Unknown"},
            {302, "Protocol Invalid Operation"},
            {399, "Protocol Failure"},
            // Outside the table, including codes Qt has that the table leaves out.
            {8, "Unknown Error"},
            {10, "Unknown Error"},
            {206, "Unknown Error"},
            {401, "Unknown Error"},
            {-1, "Unknown Error"},
        };
        // The "%d" format names each row after its code, such as "-1".
        for (const auto& entry : table)
            QTest::addRow("%d", entry.first) << entry.first << QString::fromLatin1(entry.second);
    }

    void errorTexts()
    {
        QFETCH(int, code);
        QFETCH(QString, name);
        QCOMPARE(NetworkTools::errorString(code), QStringLiteral("Error Code: %1 (%2)").arg(code).arg(name));
    }

    void queriesFromPairs()
    {
        // Spaces in keys become underscores and spaces in values become '+'. A repeated key is
        // kept in its place, so the order is the order of the input pairs.
        const QUrlQuery query =
            NetworkTools::toUrlQuery({{"first name", "Ada Lovelace"}, {"plain", "x"}, {"first name", "again"}});
        QCOMPARE(query.queryItems(),
                 (QList<QPair<QString, QString>>{{"first_name", "Ada+Lovelace"}, {"plain", "x"}, {"first_name", "again"}}));
        QUrlQuery other;
        // A null value adds no item, so only the "kept" pair is in the query.
        NetworkTools::addQueryItemIfNotEmpty(other, "empty", QString());
        NetworkTools::addQueryItemIfNotEmpty(other, "kept", "v");
        QCOMPARE(other.queryItems(), (QList<QPair<QString, QString>>{{"kept", "v"}}));
    }

    // Each request kind sends its verb and body to the server.
    void requestKindsReachTheServer_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("requestLine");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("get") << "get" << QByteArray("GET /r HTTP/1.1") << QByteArray();
        QTest::newRow("get url") << "get url" << QByteArray("GET /r HTTP/1.1") << QByteArray();
        QTest::newRow("post") << "post" << QByteArray("POST /r HTTP/1.1") << QByteArray("payload");
        QTest::newRow("put") << "put" << QByteArray("PUT /r HTTP/1.1") << QByteArray("payload");
        QTest::newRow("patch") << "patch" << QByteArray("PATCH /r HTTP/1.1") << QByteArray("payload");
        QTest::newRow("delete") << "delete" << QByteArray("DELETE /r HTTP/1.1") << QByteArray();
        QTest::newRow("delete with data") << "delete data" << QByteArray("DELETE /r HTTP/1.1") << QByteArray("payload");
        QTest::newRow("multipart") << "multipart" << QByteArray("POST /r HTTP/1.1") << QByteArray("part body");
    }

    void requestKindsReachTheServer()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, requestLine);
        QFETCH(QByteArray, body);
        HttpTestServer server;
        server.setRoute("/r", HttpTestServer::answer("done"));
        NetworkTools* tools = NetworkTools::instance();
        QVERIFY(tools);
        // One request object serves every verb. The "get url" row checks that the QUrl overload
        // sends the same request line.
        const QNetworkRequest request(QUrl(server.url("/r")));
        QNetworkReply* reply = nullptr;
        QPointer<QHttpMultiPart> multiPart;
        if (kind == "get")
            reply = tools->get(request);
        else if (kind == "get url")
            reply = tools->get(QUrl(server.url("/r")));
        else if (kind == "post")
            reply = tools->post(request, body);
        else if (kind == "put")
            reply = tools->put(request, body);
        else if (kind == "patch")
            reply = tools->patch(request, body);
        else if (kind == "delete")
            reply = tools->deleteResource(request);
        else if (kind == "delete data")
            reply = tools->deleteResource(request, body);
        else if (kind == "multipart") {
            multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"f\"");
            part.setBody(body);
            multiPart->append(part);
            reply = tools->post(request, multiPart.data());
            QVERIFY(reply);
            // The multipart object's parent is the reply, so resetting the reply deletes it as
            // well.
            QCOMPARE(multiPart->parent(), reply);
        }
        QVERIFY(reply);
        auto owned = finished(reply);
        QCOMPARE(owned->error(), QNetworkReply::NoError);
        QCOMPARE(owned->readAll(), QByteArray("done"));
        // Exactly one request line per row means the call sent no second request.
        QCOMPARE(server.requests(), QList<QByteArray>{requestLine});
        // The body is looked for in the recorded head. Rows without a body skip this check.
        if (!body.isEmpty())
            QVERIFY2(server.heads().constFirst().contains(body), server.heads().constFirst().constData());
        owned.reset();
        QVERIFY(multiPart.isNull()); // went with its reply

        // A null multipart gives a null reply.
        QVERIFY(!tools->post(request, static_cast<QHttpMultiPart*>(nullptr)));
    }

    // A certificate the program trusts works; one it does not trust fails
    // the request with the reason, and the body is never read.
    void certificatesAreVerified()
    {
        auto trusted = TestSupport::makeTlsIdentity("trustedTools");
        auto untrusted = TestSupport::makeTlsIdentity("untrustedTools");
        QVERIFY(trusted && untrusted);
        // Only the first identity is added as trusted, so `good` and `bad` differ only in trust.
        TestSupport::trustTlsIdentity(*trusted);
        HttpTestServer good(*trusted);
        HttpTestServer bad(*untrusted);
        good.setRoute("/ip", HttpTestServer::answer("203.0.113.7"));
        // The untrusted server has a working route, so its empty request list at the end shows
        // that the handshake failed before any request was sent.
        bad.setRoute("/ip", HttpTestServer::answer("203.0.113.66"));

        auto ok = finished(NetworkTools::instance()->get(QUrl(good.url("/ip"))));
        QCOMPARE(ok->error(), QNetworkReply::NoError);
        QCOMPARE(ok->readAll(), QByteArray("203.0.113.7"));

        QNetworkReply* raw = NetworkTools::instance()->get(QUrl(bad.url("/ip")));
        QSignalSpy sslErrors(raw, &QNetworkReply::sslErrors);
        auto failed = finished(raw);
        QCOMPARE(failed->error(), QNetworkReply::SslHandshakeFailedError);
        QVERIFY2(failed->errorString().contains("certificate", Qt::CaseInsensitive), qPrintable(failed->errorString()));
        // sslErrors is emitted exactly once and the errors are not ignored, so the reply ends with
        // a handshake error.
        QCOMPARE(sslErrors.count(), 1);
        QVERIFY(failed->readAll().isEmpty());
        QVERIFY(bad.requests().isEmpty());
    }

    // Turning the system proxy off keeps whatever proxy the manager had;
    // otherwise each request sets the system's again (none in the sandbox).
    void systemProxySetting_data()
    {
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<bool>("keepsEarlierProxy");
        // Only false and "0" turn the system proxy off. An absent key, true, or text that cannot
        // be read as a boolean leaves it on. For example, "perhaps" leads to applySystemProxy
        // setting the sandbox's no-proxy configuration.
        QTest::newRow("absent") << QVariant() << false;
        QTest::newRow("true") << QVariant(true) << false;
        QTest::newRow("false") << QVariant(false) << true;
        QTest::newRow("0") << QVariant(QStringLiteral("0")) << true;
        QTest::newRow("garbage") << QVariant(QStringLiteral("perhaps")) << false;
    }

    void systemProxySetting()
    {
        QFETCH(QVariant, setting);
        QFETCH(bool, keepsEarlierProxy);
        HttpTestServer server;
        server.setRoute("/", HttpTestServer::answer("direct"));
        NetworkTools* tools = NetworkTools::instance();
        QNetworkAccessManager* manager = tools->networkAccessManager();
        QVERIFY(manager);
        // A first request under the system's configuration.
        auto first = finished(tools->get(QUrl(server.url())));
        QCOMPARE(first->readAll(), QByteArray("direct"));
        // In the sandbox the system configuration has no proxy, so the first request leaves the
        // manager with NoProxy.
        QCOMPARE(manager->proxy().type(), QNetworkProxy::NoProxy);

        // An earlier proxy set on the manager, then the setting.
        const QNetworkProxy earlier(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9);
        manager->setProxy(earlier);
        setUseSystemProxy(setting);
        QCOMPARE(NetworkTools::useSystemProxyConfiguration(), !keepsEarlierProxy);
        // applySystemProxy is called directly, with no request, so the earlier proxy never has to
        // connect.
        tools->applySystemProxy(QUrl(server.url()));
        if (keepsEarlierProxy)
            QCOMPARE(manager->proxy(), earlier);
        else
            QCOMPARE(manager->proxy().type(), QNetworkProxy::NoProxy);
        // The manager is shared through the singleton, so a leftover proxy would reach the tests
        // that follow.
        manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    // Credentials stored for a URL answer its first challenge; the same
    // credentials challenged again go to the signal as defaults.
    void storedCredentialsAnswerChallenges()
    {
        HttpTestServer server;
        const QByteArray challenge = "WWW-Authenticate: Basic realm=\"test\"\r\n";
        // The route refuses every request with a Basic challenge, including requests that carry
        // credentials.
        server.setRoute("/private", HttpTestServer::answer("who?", 401, "Unauthorized", challenge));
        NetworkTools* tools = NetworkTools::instance();
        const QUrl url(server.url("/private"));
        tools->setCredentials(url, "ada", "secret");
        QSignalSpy spy(tools, &NetworkTools::signalAuthenticationRequired);

        auto reply = finished(tools->get(url));
        QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
        const QList<QByteArray> heads = server.heads();
        // The first request carries no Authorization header. The stored credentials answer the
        // first challenge, and the refusal of that second request raises the signal once, with the
        // stored credentials as defaults.
        QVERIFY(heads.size() >= 2);
        QVERIFY(!heads.at(0).contains("Authorization:"));
        QVERIFY2(heads.at(1).contains("Authorization: Basic " + QByteArray("ada:secret").toBase64()), heads.at(1));
        QCOMPARE(spy.count(), 1);
        // The signal's arguments are the reply, the authenticator, the default user and the
        // default password.
        QCOMPARE(spy.at(0).at(0).value<QNetworkReply*>(), reply.get());
        QCOMPARE(spy.at(0).at(2).toString(), QStringLiteral("ada"));
        QCOMPARE(spy.at(0).at(3).toString(), QStringLiteral("secret"));

        // Credentials set again replace the earlier ones. (Another server:
        // the manager remembers what a host accepted or refused.)
        HttpTestServer other;
        other.setRoute("/open", HttpTestServer::answer("who?", 401, "Unauthorized", challenge));
        const QUrl otherUrl(other.url("/open"));
        tools->setCredentials(otherUrl, "ada", "first");
        // The second call with the same URL replaces the first, so only "replaced" is sent.
        tools->setCredentials(otherUrl, "ada", "replaced");
        reply = finished(tools->get(otherUrl));
        QVERIFY(other.heads().size() >= 2);
        QVERIFY2(other.heads().at(1).contains("Authorization: Basic " + QByteArray("ada:replaced").toBase64()),
                 other.heads().at(1).constData());
    }

    void challengesWithoutStoredCredentials()
    {
        HttpTestServer server;
        const QByteArray challenge = "WWW-Authenticate: Basic realm=\"test\"\r\n";
        server.setRoute("/a", HttpTestServer::answer("who?", 401, "Unauthorized", challenge));
        NetworkTools* tools = NetworkTools::instance();
        QSignalSpy spy(tools, &NetworkTools::signalAuthenticationRequired);

        // Unknown URL: the signal with empty defaults.
        auto reply = finished(tools->get(QUrl(server.url("/a"))));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<QNetworkReply*>(), reply.get());
        QCOMPARE(spy.at(0).at(2).toString(), QString());
        QCOMPARE(spy.at(0).at(3).toString(), QString());

        // A reply that opted out gets neither credentials nor the signal,
        // even with credentials stored.
        spy.clear();
        server.clearRequests();
        // A separate URL keeps these stored credentials apart from the first request.
        const QUrl url(server.url("/a?optout"));
        tools->setCredentials(url, "ada", "secret");
        QNetworkReply* raw = tools->get(url);
        // The opt-out is set before the event loop runs, so it applies before the challenge
        // arrives.
        NetworkTools::disableDefaultAuth(raw);
        reply = finished(raw);
        QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
        QCOMPARE(spy.count(), 0);
        for (const QByteArray& head : server.heads())
            QVERIFY(!head.contains("Authorization:"));
    }

    // A proxy that wants credentials: the signal with a null reply and
    // empty defaults.
    void proxyChallengeGoesToTheSignal()
    {
        HttpTestServer target;
        HttpTestServer proxy;
        // The proxy route is keyed by the absolute URL, because a request through an HTTP proxy
        // carries the full URL in its request line.
        const QByteArray absolute = target.url("/x").toLatin1();
        proxy.setRoute(absolute, HttpTestServer::answer("pay", 407, "Proxy Authentication Required",
                                                        "Proxy-Authenticate: Basic realm=\"proxy\"\r\n"));
        // With the system proxy off, the proxy set below stays on the manager for the request.
        setUseSystemProxy(false);
        NetworkTools* tools = NetworkTools::instance();
        tools->networkAccessManager()->setProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
        QSignalSpy spy(tools, &NetworkTools::signalAuthenticationRequired);
        auto reply = finished(tools->get(QUrl(target.url("/x"))));
        // The proxy is removed before the checks, so a failing check does not leave it set for
        // later tests.
        tools->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        QCOMPARE(reply->error(), QNetworkReply::ProxyAuthenticationRequiredError);
        QVERIFY(target.requests().isEmpty());
        QVERIFY(!spy.isEmpty());
        // A proxy challenge is reported with a null reply but a real authenticator.
        QCOMPARE(spy.at(0).at(0).value<QNetworkReply*>(), nullptr);
        QVERIFY(spy.at(0).at(1).value<QAuthenticator*>() != nullptr);
        QCOMPARE(spy.at(0).at(2).toString(), QString());
        QCOMPARE(spy.at(0).at(3).toString(), QString());
    }

    void draftOfASmallFile()
    {
        const QByteArray message = NetworkTools::draftMessage("log.txt", "abc");
        // The exact bytes: CRLF line ends, a fixed boundary, a text part whose body is "body",
        // then the attachment as one Base64 line and the closing boundary.
        const QByteArray expected =
            "X-Mailer: Quillara 1.2.0\r\n"
            "X-Unsent: 1\r\n"
            "X-Mozilla-Draft-Info: internal/draft; vcard=0; receipt=0; DSN=0; uuencode=0\r\n"
            "Mime-Version: 1.0 (Quillara 1.2.0)\r\n"
            "Content-Type: multipart/mixed; boundary=\"QuillaraMailerBoundary\"\r\n"
            "\r\n--QuillaraMailerBoundary\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "Content-Type: text/plain; charset=iso-8859-1\r\n"
            "\r\n"
            "body\r\n"
            "\r\n--QuillaraMailerBoundary\r\n"
            "Content-Type: application/octet-stream; name=\"log.txt\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: inline; filename=\"log.txt\"\r\n"
            "\r\n"
            "YWJj\r\n"
            "\r\n--QuillaraMailerBoundary--\r\n";
        QCOMPARE(message, expected);
        // A large file is still one Base64 line.
        const QByteArray big = NetworkTools::draftMessage("big.bin", QByteArray(100000, '\xff'));
        // The attachment is not wrapped. 100000 bytes still give a single Base64 line between
        // CRLFs.
        QVERIFY(big.contains("\r\n" + QByteArray(100000, '\xff').toBase64() + "\r\n"));
    }

    // Names that are not plain printable ASCII are encoded, so no name can
    // end a header or add one; plain names stay as they are.
    void fileNamesInHeadersAreEncoded_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("disposition");
        // A plain printable name is quoted as it is. Any other name becomes a Base64 MIME encoded
        // word in Content-Type and a UTF-8 percent-encoded filename* parameter in
        // Content-Disposition. A name that already has the encoded-word form is encoded again, so
        // it is not passed through as an encoded word.
        QTest::newRow("plain") << "report 1.txt" << QByteArray("name=\"report 1.txt\"")
                               << QByteArray("filename=\"report 1.txt\"");
        QTest::newRow("quote") << "a\"b.txt" << QByteArray("name=\"=?UTF-8?B?YSJiLnR4dA==?=\"")
                               << QByteArray("filename*=UTF-8''a%22b.txt");
        QTest::newRow("backslash") << "a\\b" << QByteArray("name=\"=?UTF-8?B?YVxi?=\"")
                                   << QByteArray("filename*=UTF-8''a%5Cb");
        QTest::newRow("crlf injection") << "x.txt\r\nBcc: evil@example.invalid"
                                        << QByteArray("name=\"=?UTF-8?B?eC50eHQNCkJjYzogZXZpbEBleGFtcGxlLmludmFsaWQ=?=\"")
                                        << QByteArray("filename*=UTF-8''x.txt%0D%0ABcc%3A%20evil%40example.invalid");
        QTest::newRow("looks encoded") << "=?UTF-8?B?YWJj?=" << QByteArray("name=\"=?UTF-8?B?PT9VVEYtOD9CP1lXSmo/PQ==?=\"")
                                       << QByteArray("filename*=UTF-8''%3D%3FUTF-8%3FB%3FYWJj%3F%3D");
        QTest::newRow("non-ascii") << QString::fromUtf8("Grüße.txt")
                                   << QByteArray("name=\"=?UTF-8?B?R3LDvMOfZS50eHQ=?=\"")
                                   << QByteArray("filename*=UTF-8''Gr%C3%BC%C3%9Fe.txt");
    }

    void fileNamesInHeadersAreEncoded()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, disposition);
        const QByteArray message = NetworkTools::draftMessage(name, "abc");
        const QList<QByteArray> headers = attachmentHeaders(message);
        QCOMPARE(headers,
                 (QList<QByteArray>{"Content-Type: application/octet-stream; " + contentType,
                                    "Content-Transfer-Encoding: base64", "Content-Disposition: inline; " + disposition}));
        // Every byte must be printable ASCII, CR or LF, so no raw byte from the name reaches the
        // message.
        for (const char c : message) {
            const auto u = static_cast<unsigned char>(c);
            QVERIFY2(u < 0x80 && (u >= 0x20 || c == '\r' || c == '\n'), "only ASCII text in the message");
        }
        // Equal counts of CRLF and LF mean there is no bare LF. Together with the Bcc check, this
        // shows that the name's line break did not start a header of its own.
        QCOMPARE(message.count("\r\n"), message.count('\n'));
        QVERIFY(!message.contains("Bcc:"));
    }

    // The message file outlives the call, so the mail program can read it
    // later; it goes when the instance goes at shutdown.
    void draftIsHandedOverAndKeptUntilShutdown()
    {
        // The test deletes the singleton, so it runs in a child process. The parent only checks
        // the exit code and shows the child's output on failure.
        if (!TestSupport::isTestChild()) {
            QString output;
            const int code =
                TestSupport::runTestInChild("draftIsHandedOverAndKeptUntilShutdown", QProcessEnvironment(), &output, 60000);
            QVERIFY2(code == 0, qPrintable(QString("child exited with %1:\n%2").arg(code).arg(output)));
            return;
        }
        const QString source = TestSupport::Sandbox::root() + "/three.bin";
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("abc");
        }
        QVERIFY(NetworkTools::emailFileAsDraft(source));
        QCOMPARE(opens.urls.size(), 1);
        const QString draft = opens.urls.at(0).toLocalFile();
        QVERIFY(opens.urls.at(0).isLocalFile());
        QVERIFY(draft.endsWith(".eml"));
        // The draft is a .eml file under the program's temporary path, handed over as a file URL.
        QVERIFY(TemporaryPath::isTemporaryPath(draft));
        QFile written(draft);
        QVERIFY2(written.open(QIODevice::ReadOnly), qPrintable(draft));
        const QByteArray message = written.readAll();
        written.close();
        // The file holds exactly the message built from the source's file name and content.
        QCOMPARE(message, NetworkTools::draftMessage("three.bin", "abc"));
        QVERIFY(message.contains("\r\n\r\nbody\r\n"));
        QVERIFY(message.contains("\r\n\r\nYWJj\r\n"));

        // A failing opener is the call's result; its file is kept as well.
        opens.answer = false;
        QVERIFY(!NetworkTools::emailFileAsDraft(source));
        QCOMPARE(opens.urls.size(), 2);
        const QString second = opens.urls.at(1).toLocalFile();
        QVERIFY(QFileInfo::exists(second));

        // Deleting the instance removes both draft files. After that the call returns false
        // without reaching the opener.
        delete NetworkTools::instance();
        QVERIFY(!NetworkTools::instance());
        QVERIFY(!QFileInfo::exists(draft));
        QVERIFY(!QFileInfo::exists(second));
        // Nothing more after shutdown.
        QVERIFY(!NetworkTools::emailFileAsDraft(source));
        QCOMPARE(opens.urls.size(), 2);
    }

    // The message carries the file's content: it is readable by its user
    // only, in a folder no other user may enter, whatever the umask.
    void draftIsPrivate_data()
    {
        // With umask 0, files would normally be open to all. Both rows must still give a 0600 file
        // in a folder closed to group and others.
        QTest::addColumn<int>("umask");
        QTest::newRow("umask 022") << 022;
        QTest::newRow("umask 0") << 0;
    }

    void draftIsPrivate()
    {
        QFETCH(int, umask);
        const QString source = TestSupport::Sandbox::root() + "/private.key";
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("secret");
        }
        // The source is made owner-only, so the draft is checked against a private source.
        QVERIFY(QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        // The umask is restored before any check can return, so later tests keep the process's
        // umask.
        const mode_t previous = ::umask(mode_t(umask));
        const bool handedOver = NetworkTools::emailFileAsDraft(source);
        ::umask(previous);
        QVERIFY(handedOver);
        QCOMPARE(opens.urls.size(), 1);
        const QByteArray draft = QFile::encodeName(opens.urls.at(0).toLocalFile());
        struct stat file = {};
        // lstat does not follow a symbolic link, so the draft path itself must be a regular file.
        QCOMPARE(::lstat(draft.constData(), &file), 0);
        QVERIFY(S_ISREG(file.st_mode));
        QCOMPARE(file.st_mode & 07777, mode_t(0600));
        struct stat folder = {};
        const QByteArray parent = QFile::encodeName(QFileInfo(opens.urls.at(0).toLocalFile()).absolutePath());
        QCOMPARE(::lstat(parent.constData(), &folder), 0);
        QVERIFY(S_ISDIR(folder.st_mode));
        QCOMPARE(folder.st_uid, ::geteuid());
        // No group or other bits may be set on the folder. On failure, the octal mode is shown.
        QVERIFY2((folder.st_mode & 077) == 0, qPrintable(QString::number(folder.st_mode & 07777, 8)));
    }

    // What is not a readable regular file gives false and opens nothing.
    void draftOfSomethingUnreadable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("empty path") << "empty path";
        QTest::newRow("folder") << "folder";
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("too large") << "too large";
    }

    void draftOfSomethingUnreadable()
    {
        QFETCH(QString, kind);
        QString path = TestSupport::Sandbox::root() + "/unreadable-" + kind;
        if (kind == "empty path")
            path.clear();
        else if (kind == "folder")
            QVERIFY(QDir().mkpath(path));
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == "too large") {
            QFile sparse(path);
            QVERIFY(sparse.open(QIODevice::WriteOnly));
            // resize sets the length without writing content, giving a file one byte over the
            // limit.
            QVERIFY(sparse.resize(NetworkTools::maximumAttachmentSize + 1));
        }
        // Listing the temporary folder before and after shows that a rejected source leaves no
        // draft file behind.
        const QStringList before = QDir(FileDirTools::temporaryFolderPath()).entryList(QDir::Files);
        QVERIFY(!NetworkTools::emailFileAsDraft(path));
        QVERIFY(opens.urls.isEmpty());
        const QStringList after = QDir(FileDirTools::temporaryFolderPath()).entryList(QDir::Files);
        QCOMPARE(after, before);
    }

    // Without a stand-in opener the message goes to xdg-open, which starts
    // also where nothing takes a message file and then fails: that is a
    // failure too. A mail program that keeps xdg-open waiting has it.
    void draftNobodyTakesIsAFailure_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("handedOver");
        QTest::newRow("a mail program takes it") << QStringLiteral("takes") << true;
        QTest::newRow("nothing takes it") << QStringLiteral("nothing takes it") << false;
        QTest::newRow("the opener crashes") << QStringLiteral("crashes") << false;
        QTest::newRow("the mail program stays open") << QStringLiteral("stays open") << true;
    }

    void draftNobodyTakesIsAFailure()
    {
        QFETCH(QString, mode);
        QFETCH(bool, handedOver);
        const QString source = TestSupport::Sandbox::root() + "/attached.txt";
        QVERIFY(FileDirTools::writeBinaryFile(source, "abc"));
        const TestSupport::StubOpener opener(mode);
        NetworkTools::setMailOpener({});
        const bool result = NetworkTools::emailFileAsDraft(source);
        NetworkTools::setMailOpener([this](const QUrl& url) {
            opens.urls.append(url);
            return opens.answer;
        });
        QCOMPARE(result, handedOver);
        const QStringList arguments = opener.arguments();
        // The opener gets exactly one argument: a file URL to an existing .eml file, which exists
        // even when the result is false.
        QCOMPARE(arguments.size(), 1);
        const QUrl draft(arguments.first());
        QVERIFY(draft.isLocalFile());
        QVERIFY(draft.toLocalFile().endsWith(QStringLiteral(".eml")));
        QVERIFY(QFileInfo(draft.toLocalFile()).isFile());
    }

    // An empty file is a file: its message has an empty attachment line.
    void draftOfAnEmptyFile()
    {
        const QString path = TestSupport::Sandbox::root() + "/empty.txt";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(NetworkTools::emailFileAsDraft(path));
        QCOMPARE(opens.urls.size(), 1);
        QFile draft(opens.urls.at(0).toLocalFile());
        QVERIFY(draft.open(QIODevice::ReadOnly));
        // An empty file still gives a complete message, built the same way as for any other
        // content.
        QCOMPARE(draft.readAll(), NetworkTools::draftMessage("empty.txt", QByteArray()));
    }
};

QS_TEST_MAIN(TestNetworkTools)
#include "tst_networkTools.moc"

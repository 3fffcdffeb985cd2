#include "settingsFixtures.h"
#include "silentResolver.h"
#include "app/baseApplication.h"
#include "ntpResponder.h"
#include "platform/ntpClient.h"
#include "services/dateState.h"
#include "services/networkTimeChecker.h"
#include "services/settingsTools.h"
#include "testSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

using TestSupport::NtpResponder;

namespace {

int argc = 1;
char arg0[] = "tst_networkTime";
char* argv[] = {arg0, nullptr};

using SettingsFixtures::iniPath;
using SettingsFixtures::writeIni;

QByteArray readIni()
{
    QFile file(iniPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString storedText()
{
    return QSettings(iniPath(), QSettings::IniFormat).value(QStringLiteral("ntp/dateTime")).toString();
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

QDateTime toSecond(const QDateTime& value)
{
    return QDateTime::fromSecsSinceEpoch(value.toSecsSinceEpoch(), Qt::UTC);
}

} // namespace

class TestNetworkTime : public QObject
{
    Q_OBJECT

    std::unique_ptr<BaseApplication> app;
    // Where the program's own background checker sends its requests during
    // the tests: bound, never answering.
    std::unique_ptr<QUdpSocket> sink;

    // Forgets any network time, in the file and in memory.
    void forgetTime()
    {
        writeIni(QByteArray());
        DateState::instance()->load();
        QVERIFY(!DateState::instance()->dateTime().isValid());
    }

private Q_SLOTS:
    void initTestCase()
    {
        app = std::make_unique<BaseApplication>(QStringLiteral("Quillara"), QStringLiteral("1.2.0"), argc, argv);
        sink = std::make_unique<QUdpSocket>();
        QVERIFY(sink->bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        NtpClient::setServer(QStringLiteral("127.0.0.1"), sink->localPort());
        QFile::remove(iniPath());

        // As in the program: the date state brings the settings notifier and
        // the background checker, which starts at once.
        QVERIFY(DateState::instance());
        NetworkTimeChecker* checker = NetworkTimeChecker::instance();
        QVERIFY(checker);
        QVERIFY(checker->isStarted());
        checker->setReplyTimeout(0);
        QTRY_VERIFY(sink->hasPendingDatagrams());
        QVERIFY(checker->knownHosts() == QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.1"))});
    }

    void init()
    {
        forgetTime();
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QDateTime>("expected");
        QTest::newRow("no group") << QByteArray("[common]\nfontSize=big\n") << QDateTime();
        QTest::newRow("group without the key") << QByteArray("[ntp]\nother=1\n") << QDateTime();
        QTest::newRow("not a date-time") << QByteArray("[ntp]\ndateTime=yesterday\n") << QDateTime();
        QTest::newRow("UTC") << QByteArray("[ntp]\ndateTime=2024-05-06T07:08:09Z\n") << utc(2024, 5, 6, 7, 8, 9);
        QTest::newRow("with an offset") << QByteArray("[ntp]\ndateTime=2024-05-06T09:08:09+02:00\n")
                                        << utc(2024, 5, 6, 7, 8, 9);
    }

    // Loading is silent, also when the value changes.
    void load()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QDateTime, expected);
        DateState* state = DateState::instance();
        state->setDateTime(utc(2001, 2, 3, 4, 5, 6));
        QSignalSpy modified(state, &DateState::signalModified);
        writeIni(ini);
        state->load();
        QCOMPARE(state->dateTime(), expected);
        if (expected.isValid())
            QCOMPARE(state->dateTime().timeSpec(), Qt::UTC);
        QCOMPARE(modified.count(), 0);
    }

    void settingsChangeReloads()
    {
        DateState* state = DateState::instance();
        QSignalSpy modified(state, &DateState::signalModified);
        writeIni("[ntp]\ndateTime=2030-01-02T03:04:05Z\n");
        Q_EMIT SettingsTools::instance()->signalSettingsChanged();
        QCOMPARE(state->dateTime(), utc(2030, 1, 2, 3, 4, 5));
        QCOMPARE(modified.count(), 0);
    }

    void setDateTime_data()
    {
        QTest::addColumn<QDateTime>("value");
        QTest::newRow("UTC") << utc(2024, 5, 6, 7, 8, 9);
        QTest::newRow("offset +02:00") << QDateTime(QDate(2024, 5, 6), QTime(9, 8, 9), Qt::OffsetFromUTC, 7200);
        QTest::newRow("offset -05:30")
            << QDateTime(QDate(2024, 5, 6), QTime(1, 38, 9, 999), Qt::OffsetFromUTC, -19800);
        QTest::newRow("local time") << utc(2024, 5, 6, 7, 8, 9).toLocalTime();
    }

    // Stored as UTC to the second, in memory and in the file, and announced
    // once; the same instant again writes and announces nothing.
    void setDateTime()
    {
        QFETCH(QDateTime, value);
        DateState* state = DateState::instance();
        QSignalSpy modified(state, &DateState::signalModified);
        state->setDateTime(value);
        QCOMPARE(modified.count(), 1);
        QCOMPARE(state->dateTime(), utc(2024, 5, 6, 7, 8, 9));
        QCOMPARE(state->dateTime().timeSpec(), Qt::UTC);
        QCOMPARE(storedText(), QStringLiteral("2024-05-06T07:08:09Z"));

        // A marker written behind its back shows whether the file is touched.
        writeIni("[ntp]\ndateTime=marker\n");
        const QByteArray before = readIni();
        state->setDateTime(utc(2024, 5, 6, 7, 8, 9).toOffsetFromUtc(3600));
        state->setDateTime(utc(2024, 5, 6, 7, 8, 9, 400));
        state->setDateTime(QDateTime());
        QCOMPARE(modified.count(), 1);
        QCOMPARE(readIni(), before);
        QCOMPARE(state->dateTime(), utc(2024, 5, 6, 7, 8, 9));
    }

    // A valid answer reaches the settings; from then on the checker waits
    // the long interval, also after null replies.
    void answerStoredThenLongInterval()
    {
        NtpResponder responder;
        QVERIFY(responder.isBound());
        NtpClient::setServer(QStringLiteral("127.0.0.1"), responder.port());
        NetworkTimeChecker checker;
        checker.setIntervals(600000, 100);
        checker.setReplyTimeout(200);
        QSignalSpy modified(DateState::instance(), &DateState::signalModified);

        checker.start();
        QTRY_COMPARE(modified.count(), 1);
        QCOMPARE(DateState::instance()->dateTime(), toSecond(responder.serverTime));
        QCOMPARE(storedText(), QStringLiteral("2024-05-06T07:08:09Z"));
        QCOMPARE(checker.interval(), 100);
        QVERIFY(checker.isTimerActive());

        // The short interval after a reply keeps the cycle going; the
        // unchanged time announces nothing more.
        QTRY_VERIFY(responder.requests.size() >= 3);
        responder.behaviour = NtpResponder::Garbage;
        const int asked = responder.requests.size();
        QTRY_VERIFY(responder.requests.size() >= asked + 3);
        QCOMPARE(checker.interval(), 100);
        QCOMPARE(modified.count(), 1);
        QCOMPARE(DateState::instance()->dateTime(), toSecond(responder.serverTime));

        // A second start does not begin a second cycle.
        checker.start();
        QVERIFY(checker.isStarted());
    }

    // The time stored once the network time is reached changes only its own
    // entry: values another program stored in types this process cannot
    // decode keep every byte, and that program reads them back.
    void storingTheTimeKeepsWhatOthersStored()
    {
        QFile::remove(iniPath());
        QCOMPARE(SettingsFixtures::runPeer({QStringLiteral("typed"), iniPath()}), 0);
        const QByteArray before = readIni();
        QVERIFY2(before.contains("QHash<QString,int>"), before.constData());
        writeIni(before);
        DateState::instance()->load();

        NtpResponder responder;
        QVERIFY(responder.isBound());
        NtpClient::setServer(QStringLiteral("127.0.0.1"), responder.port());
        NetworkTimeChecker checker;
        checker.setIntervals(600000, 600000);
        checker.setReplyTimeout(200);
        QSignalSpy modified(DateState::instance(), &DateState::signalModified);
        checker.start();
        QTRY_COMPARE(modified.count(), 1);
        QCOMPARE(readIni(), before + "\n[ntp]\ndateTime=2024-05-06T07:08:09Z\n");
        QCOMPARE(SettingsFixtures::runPeer({QStringLiteral("check"), iniPath()}), 0);
    }

    // Whatever the server does short of answering properly, the checker
    // keeps asking on its timer and stores nothing. A lost datagram once
    // stopped it for good.
    void noValidAnswerRetried_data()
    {
        QTest::addColumn<int>("behaviour");
        QTest::newRow("silent") << int(NtpResponder::Silent);
        QTest::newRow("garbage") << int(NtpResponder::Garbage);
        QTest::newRow("short packet") << int(NtpResponder::ShortPacket);
        QTest::newRow("wrong originate") << int(NtpResponder::WrongOriginate);
        QTest::newRow("wrong mode") << int(NtpResponder::WrongMode);
        QTest::newRow("unsynchronised") << int(NtpResponder::Unsynchronised);
        QTest::newRow("spoofed source only") << int(NtpResponder::SpoofOnly);
    }

    void noValidAnswerRetried()
    {
        QFETCH(int, behaviour);
        NtpResponder responder;
        QVERIFY(responder.isBound());
        responder.behaviour = NtpResponder::Behaviour(behaviour);
        NtpClient::setServer(QStringLiteral("127.0.0.1"), responder.port());
        NetworkTimeChecker checker;
        checker.setIntervals(50, 600000);
        checker.setReplyTimeout(150);
        QSignalSpy modified(DateState::instance(), &DateState::signalModified);

        checker.start();
        QTRY_VERIFY(responder.requests.size() >= 3);
        QCOMPARE(modified.count(), 0);
        QVERIFY(!DateState::instance()->dateTime().isValid());
        QCOMPARE(checker.interval(), 50);

        // Once the server mends, its answer counts.
        responder.behaviour = NtpResponder::Answer;
        QTRY_COMPARE(modified.count(), 1);
        QCOMPARE(DateState::instance()->dateTime(), toSecond(responder.serverTime));
    }

    // A host that cannot be sent to, or that gives no time, goes to the end
    // of the list; the next attempt asks the next address.
    void nextHostAfterFailure_data()
    {
        QTest::addColumn<QHostAddress>("first");
        QTest::newRow("cannot send") << QHostAddress(QHostAddress::AnyIPv4);
        QTest::newRow("no answer") << QHostAddress(QStringLiteral("127.0.0.3"));
    }

    void nextHostAfterFailure()
    {
        QFETCH(QHostAddress, first);
        NtpResponder responder;
        QVERIFY(responder.isBound());
        NtpClient::setServer(QString(), responder.port());
        NetworkTimeChecker checker;
        checker.setIntervals(50, 600000);
        checker.setReplyTimeout(150);
        QSignalSpy modified(DateState::instance(), &DateState::signalModified);

        QHostInfo info;
        info.setAddresses({first, responder.address()});
        checker.slotHostsReceived(info);
        QTRY_COMPARE(modified.count(), 1);
        QCOMPARE(responder.requests.size(), 1);
        QCOMPARE(checker.knownHosts(), (QList<QHostAddress>{responder.address(), first}));
    }

    // A lookup without addresses is repeated on the timer.
    void failedLookupRetried()
    {
        NtpResponder responder;
        QVERIFY(responder.isBound());
        NtpClient::setServer(QString(), responder.port());
        NetworkTimeChecker checker;
        checker.setIntervals(50, 600000);
        checker.start();
        QTRY_VERIFY(checker.isTimerActive());
        QVERIFY(checker.knownHosts().isEmpty());

        NtpClient::setServer(QStringLiteral("127.0.0.1"), responder.port());
        QTRY_COMPARE(responder.requests.size(), 1);
        QTRY_COMPARE(DateState::instance()->dateTime(), toSecond(responder.serverTime));
    }

    // The program quits while the pool's name is still being looked up
    // behind a name server that never answers: the application ends at once
    // and so does the process.
    void quitDuringLookup()
    {
        QS_RUN_WITH_SILENT_RESOLVER(30000, 5000);
        TestSupport::SilentResolver resolver;
        QString why;
        if (!resolver.start(TestSupport::Sandbox::root(), &why))
            QSKIP(qPrintable(why));
        NtpClient::setServer(QStringLiteral("time.quillara.test"), 123);
        NetworkTimeChecker checker;
        checker.start();
        QTRY_VERIFY(resolver.hasQuery());
        QElapsedTimer clock;
        clock.start();
        sink.reset();
        app.reset();
        // The resolver waits 20 s twice; quitting may take at most 8 s, and
        // here takes no wait at all.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QStringLiteral("quitting took %1 ms").arg(clock.elapsed())));
    }

    // Last: the application deletes the three singletons in the order they
    // registered; afterwards their accessors are null.
    void shutdown()
    {
        QStringList journal;
        auto watch = [&journal](QObject* object, const QString& name) {
            QVERIFY(object);
            QObject::connect(object, &QObject::destroyed, [&journal, name]() { journal.append(name); });
        };
        watch(SettingsTools::instance(), QStringLiteral("settings"));
        watch(NetworkTimeChecker::instance(), QStringLiteral("checker"));
        watch(DateState::instance(), QStringLiteral("date"));
        sink.reset();
        app.reset();
        QCOMPARE(journal, QStringList({QStringLiteral("settings"), QStringLiteral("checker"), QStringLiteral("date")}));
        QCOMPARE(DateState::instance(), nullptr);
        QCOMPARE(NetworkTimeChecker::instance(), nullptr);
        QCOMPARE(SettingsTools::instance(), nullptr);
    }
};

QS_TEST_MAIN_NOAPP(TestNetworkTime)
#include "tst_networkTime.moc"

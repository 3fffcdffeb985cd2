/*
 * Tests SupportGuiTools. desktopPath picks the desktop folder from an XDG user-dirs.dirs file, or
 * falls back to the home folder. monospaceFont and warningIcon are checked, the icon down to
 * single pixels. The image helpers must give the same results as SupportTools. The desktopPath
 * rows write user-dirs.dirs and folders into the sandbox home before each call, after clearing
 * what earlier rows left there.
 */
#include "app/supportGuiTools.h"
#include "app/supportTools.h"
#include "testSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStandardPaths>

class TestSupportGuiTools : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The XDG desktop folder when it exists, else the home folder.
    void desktopPath_data()
    {
        QTest::addColumn<QByteArray>("userDirs"); // user-dirs.dirs, none when empty
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected"); // below home
        // An empty expected value means the home folder itself.
        QTest::newRow("no desktop folder") << QByteArray() << QStringList() << QStringList() << "";
        QTest::newRow("~/Desktop") << QByteArray() << QStringList{"Desktop"} << QStringList() << "/Desktop";
        // A plain file named Desktop does not count as a desktop folder.
        QTest::newRow("a file named Desktop") << QByteArray() << QStringList() << QStringList{"Desktop"} << "";
        QTest::newRow("redirected")
            << QByteArray("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n") << QStringList{"Desktop", "Schreibtisch"}
            << QStringList() << "/Schreibtisch";
        // When the named desktop folder does not exist, the result is home, even though ~/Desktop
        // exists.
        QTest::newRow("redirected to a missing folder")
            << QByteArray("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n") << QStringList{"Desktop"} << QStringList() << "";
        // A desktop folder equal to home yields home.
        QTest::newRow("desktop is home")
            << QByteArray("XDG_DESKTOP_DIR=\"$HOME/\"\n") << QStringList{"Desktop"} << QStringList() << "";
    }
    void desktopPath()
    {
        QFETCH(QByteArray, userDirs);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        const QString home = TestSupport::Sandbox::home();
        // Guards that the test works only inside the sandbox, never in the real home or
        // configuration.
        QCOMPARE(QDir::homePath(), home);
        const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QVERIFY(configHome.startsWith(TestSupport::Sandbox::root()));
        QVERIFY(QDir().mkpath(configHome));
        const QString dirsFile = configHome + QStringLiteral("/user-dirs.dirs");
        // Rows share the sandbox home, so the files and folders earlier rows made are removed
        // first.
        QFile::remove(dirsFile);
        for (const QString name : {"Desktop", "Schreibtisch"}) {
            QDir(home + '/' + name).removeRecursively();
            QFile::remove(home + '/' + name);
        }

        if (!userDirs.isEmpty()) {
            QFile dirs(dirsFile);
            QVERIFY(dirs.open(QIODevice::WriteOnly));
            // The QFile is closed when the block ends, so the file is complete before desktopPath
            // reads it.
            dirs.write(userDirs);
        }
        for (const QString& name : folders)
            QVERIFY(QDir().mkpath(home + '/' + name));
        for (const QString& name : files) {
            QFile file(home + '/' + name);
            // Opening for writing creates an empty file.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QCOMPARE(SupportGuiTools::desktopPath(), home + expected);
    }

    void monospaceFont()
    {
        const QFont font = SupportGuiTools::monospaceFont();
        QCOMPARE(font.family(), QStringLiteral("monospace"));
        // Equal to a plain QFont of that family, so no other property was changed.
        QCOMPARE(font, QFont(QStringLiteral("monospace")));
        QVERIFY(!font.italic());
    }

    void warningIconPixels()
    {
        const QIcon icon = SupportGuiTools::warningIcon();
        QVERIFY(!icon.isNull());
        // The icon holds exactly one 32x32 pixmap.
        QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(32, 32)});

        const QImage image = icon.pixmap(QSize(32, 32), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(32, 32));
        // The four corners lie outside the shape and must be fully transparent.
        for (const QPoint corner : {QPoint(0, 0), QPoint(31, 0), QPoint(0, 31), QPoint(31, 31)})
            QCOMPARE(qAlpha(image.pixel(corner)), 0);
        // The fill inside the triangle and two black marks on its middle column are checked at
        // fixed pixels.
        QCOMPARE(image.pixelColor(10, 22), QColor(248, 212, 82, 255));
        QCOMPARE(image.pixelColor(16, 13), QColor(Qt::black));
        QCOMPARE(image.pixelColor(16, 21), QColor(Qt::black));
        // Outline of the triangle's base, left of the dot.
        QCOMPARE(image.pixelColor(8, 26), QColor(Qt::black));
    }

    void warningIconPaintedOnce()
    {
        const QIcon first = SupportGuiTools::warningIcon();
        const QIcon second = SupportGuiTools::warningIcon();
        // The same cacheKey shows the second call returned the same icon rather than painting a
        // new one.
        QCOMPARE(second.cacheKey(), first.cacheKey());
        QCOMPARE(second.availableSizes().size(), 1);
    }

    void forwardsImageOperations()
    {
        QCOMPARE(SupportGuiTools::devicePixelRatio(), SupportTools::devicePixelRatio());

        QImage a(4, 2, QImage::Format_ARGB32);
        a.fill(QColor(1, 2, 3));
        QImage b(2, 3, QImage::Format_ARGB32);
        b.fill(QColor(4, 5, 6));
        const QImage stacked = SupportGuiTools::stackImages({a, b});
        QCOMPARE(stacked, SupportTools::stackImages({a, b}));
        // A 4x2 image above a 2x3 one gives 4 wide by 3 + 2 = 5 tall.
        QCOMPARE(stacked.size(), QSize(4, 5));

        // 100 px at the default density measure 26 mm: the forward sets the
        // density from that, as SupportTools does, so it visibly changes.
        QImage wide(100, 40, QImage::Format_ARGB32);
        const int formerX = wide.dotsPerMeterX();
        const int widthMM = wide.widthMM();
        QImage reference = wide;
        SupportGuiTools::setImageDpi(wide);
        SupportTools::setImageDpi(reference);
        // With widthMM 26, int(100 * 1000.0 / 26) is 3846 dots per metre.
        QCOMPARE(wide.dotsPerMeterX(), int(100 * 1000.0 / widthMM));
        QVERIFY(wide.dotsPerMeterX() != formerX);
        QCOMPARE(wide.dotsPerMeterX(), reference.dotsPerMeterX());
        QCOMPARE(wide.dotsPerMeterY(), reference.dotsPerMeterY());

        QLabel label(QStringLiteral("x"));
        // The rendered image has the label's sizeHint.
        QCOMPARE(SupportGuiTools::renderWidget(&label).size(), label.sizeHint());
    }
};

QS_TEST_MAIN(TestSupportGuiTools)
#include "tst_supportGuiTools.moc"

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
    void desktopPathIgnoresRedirectedDesktop()
    {
        const QString home = TestSupport::Sandbox::home();
        QCOMPARE(QDir::homePath(), home);
        const QString expected = home + QStringLiteral("/Desktop");
        QCOMPARE(SupportGuiTools::desktopPath(), expected);
        QVERIFY(!QFileInfo::exists(expected));

        // Redirect the shell's desktop folder elsewhere.
        const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QVERIFY(configHome.startsWith(TestSupport::Sandbox::root()));
        QVERIFY(QDir().mkpath(configHome));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/Elsewhere")));
        QFile dirs(configHome + QStringLiteral("/user-dirs.dirs"));
        QVERIFY(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
        dirs.write("XDG_DESKTOP_DIR=\"$HOME/Elsewhere\"\n");
        dirs.close();
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
                 home + QStringLiteral("/Elsewhere"));

        QCOMPARE(SupportGuiTools::desktopPath(), expected);
    }

    void monospaceFont()
    {
        const QFont font = SupportGuiTools::monospaceFont();
        QCOMPARE(font.family(), QStringLiteral("monospace"));
        QCOMPARE(font, QFont(QStringLiteral("monospace")));
        QVERIFY(!font.italic());
    }

    void warningIconPixels()
    {
        const QIcon icon = SupportGuiTools::warningIcon();
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(32, 32)});

        const QImage image = icon.pixmap(QSize(32, 32), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(32, 32));
        for (const QPoint corner : {QPoint(0, 0), QPoint(31, 0), QPoint(0, 31), QPoint(31, 31)})
            QCOMPARE(qAlpha(image.pixel(corner)), 0);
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
        QCOMPARE(stacked.size(), QSize(4, 5));

        // 100 px at the default density measure 26 mm: the forward sets the
        // density from that, as SupportTools does, so it visibly changes.
        QImage wide(100, 40, QImage::Format_ARGB32);
        const int formerX = wide.dotsPerMeterX();
        const int widthMM = wide.widthMM();
        QImage reference = wide;
        SupportGuiTools::setImageDpi(wide);
        SupportTools::setImageDpi(reference);
        QCOMPARE(wide.dotsPerMeterX(), int(100 * 1000.0 / widthMM));
        QVERIFY(wide.dotsPerMeterX() != formerX);
        QCOMPARE(wide.dotsPerMeterX(), reference.dotsPerMeterX());
        QCOMPARE(wide.dotsPerMeterY(), reference.dotsPerMeterY());

        QLabel label(QStringLiteral("x"));
        QCOMPARE(SupportGuiTools::renderWidget(&label).size(), label.sizeHint());
    }
};

QS_TEST_MAIN(TestSupportGuiTools)
#include "tst_supportGuiTools.moc"

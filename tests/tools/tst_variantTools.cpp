/*
 * Checks VariantTools. hash branches on the variant's type: it gives 0xFFFFFFFF for null values
 * and types it has no branch for, and otherwise matches qHash with seed 0 of the value or of its
 * text form. The list helpers convert each element on its own.
 */
#include "testSupport.h"
#include "tools/variantTools.h"

#include <QDateTime>
#include <QHash>
#include <QRect>
#include <QUrl>

class TestVariantTools : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void hashByType()
    {
        // A null variant, a map and a size all give the same 0xFFFFFFFF, so these hashes alone
        // cannot tell such values apart.
        QCOMPARE(VariantTools::hash(QVariant()), 0xFFFFFFFFu);
        QCOMPARE(VariantTools::hash(QVariant::fromValue(nullptr)), 0xFFFFFFFFu);
        QCOMPARE(VariantTools::hash(QVariant(QVariantMap{{QStringLiteral("a"), 1}})), 0xFFFFFFFFu);
        QCOMPARE(VariantTools::hash(QVariant(QSize(1, 2))), 0xFFFFFFFFu);

        const QString text = QStringLiteral("hello");
        // A copied string hashes alike, so the result depends on the content and not on the
        // object.
        QCOMPARE(VariantTools::hash(QVariant(text)), VariantTools::hash(QVariant(QString(text))));
        QCOMPARE(VariantTools::hash(QVariant(text)), uint(qHash(text, 0)));
        QVERIFY(VariantTools::hash(QVariant(text)) != VariantTools::hash(QVariant(QStringLiteral("hellO"))));
        // A string list hashes as its toString(), which joins nothing for several entries.
        QCOMPARE(VariantTools::hash(QVariant(QStringList{text})), uint(qHash(text, 0)));

        QCOMPARE(VariantTools::hash(QVariant(42)), uint(qHash(42, 0)));
        QCOMPARE(VariantTools::hash(QVariant(42u)), uint(qHash(42u, 0)));
        // A bool hashes as the unsigned value 1.
        QCOMPARE(VariantTools::hash(QVariant(true)), uint(qHash(1u, 0)));
        QCOMPARE(VariantTools::hash(QVariant(qint64(1) << 40)), uint(qHash(qint64(1) << 40, 0)));
        QCOMPARE(VariantTools::hash(QVariant(quint64(7))), uint(qHash(quint64(7), 0)));
        QCOMPARE(VariantTools::hash(QVariant(2.5)), uint(qHash(2.5, 0)));
        // A QChar hashes as its ushort code.
        QCOMPARE(VariantTools::hash(QVariant(QChar(0x20ac))), uint(qHash(ushort(0x20ac), 0)));
        QCOMPARE(VariantTools::hash(QVariant(QByteArray("ab"))), uint(qHash(QByteArray("ab"), 0)));
        const QUrl url(QStringLiteral("https://example.org/x"));
        // URLs and dates hash through their string form.
        QCOMPARE(VariantTools::hash(QVariant(url)), uint(qHash(url.toString(), 0)));
        const QDate date(2026, 3, 5);
        QCOMPARE(VariantTools::hash(QVariant(date)), uint(qHash(QVariant(date).toString(), 0)));

        // An integer rect and a floating rect with equal values give the same number.
        QCOMPARE(VariantTools::hash(QVariant(QRect(1, 2, 3, 4))), 392u);
        QCOMPARE(VariantTools::hash(QVariant(QRectF(1, 2, 3, 4))), 392u);
    }

    void lists()
    {
        // A text that is not a number and a null both become 0, and 3.9 rounds to 4 instead of
        // truncating to 3.
        QCOMPARE(VariantTools::toIntList({QStringLiteral("7"), QStringLiteral("x"), 3.9, QVariant()}),
                 (QList<int>{7, 0, 4, 0}));
        QCOMPARE(VariantTools::toStringList({1, QStringLiteral("a"), true}), (QStringList{"1", "a", "true"}));
        const QList<QVariantList> lists{{1, 2}, {}, {QStringLiteral("z")}};
        const QList<QStringList> expected{{"1", "2"}, {}, {"z"}};
        // Each inner list is converted on its own, and an empty one stays empty.
        QCOMPARE(VariantTools::toStringLists(lists), expected);
    }
};

QS_TEST_MAIN(TestVariantTools)
#include "tst_variantTools.moc"

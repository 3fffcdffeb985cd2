/*
 * Tests the support tabs over FakeSection data. After startLoading(), pages whose section has
 * problems come first and carry the warning icon, rebuild() reorders the same tab objects, and a
 * type without a section gets no page. Links activated in a tab's label reach the tab's handleLink
 * and the section, with a refresh only when handleLink returns true. File links go to
 * FileManager's test hook instead of the desktop.
 */
#include "app/supportDataSet.h"
#include "app/supportGuiTools.h"
#include "app/supportTab.h"
#include "app/supportTabs.h"
#include "app/supportTools.h"
#include "fakeSection.h"
#include "platform/fileManager.h"
#include "testSupport.h"

#include <QLabel>
#include <QSignalSpy>
#include <QThreadPool>

namespace {

// Records refreshes and link names, passes each link to the base class so the section sees it too,
// and returns answer so a test can choose whether a refresh follows.
class CountingTab : public SupportTab
{
public:
    using SupportTab::SupportTab;
    void refresh() override { ++refreshes; }
    bool handleLink(const QString& name) override
    {
        names.append(name);
        SupportTab::handleLink(name);
        return answer;
    }
    int refreshes = 0;
    bool answer = true;
    QStringList names;
};

QStringList pageTitles(const QTabWidget& tabs)
{
    QStringList titles;
    for (int i = 0; i < tabs.count(); ++i)
        titles << tabs.tabText(i) + (tabs.tabIcon(i).isNull() ? QString() : QStringLiteral("!"));
    return titles;
}

// Adds types 0 to 4 in order; each type in withProblems gets one error, and skip leaves one type
// out entirely, with -1 leaving out none.
void addFive(SupportTabs& tabs, const QList<int>& withProblems, int skip = -1)
{
    const QStringList names{"Display", "Fonts", "Permissions", "Quillara", "System"};
    for (int type = 0; type < 5; ++type) {
        if (type == skip)
            continue;
        QStringList errors;
        if (withProblems.contains(type))
            errors << QStringLiteral("problem");
        tabs.dataSet()->addSection(std::make_unique<FakeSection>(type, names.at(type), errors));
    }
}

FakeSection* fake(SupportTabs& tabs, int type)
{
    return static_cast<FakeSection*>(tabs.dataSet()->data(type));
}

} // namespace

class TestSupportTabs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void problemsFirst_data()
    {
        QTest::addColumn<QList<int>>("problems");
        QTest::addColumn<QStringList>("pages");
        QTest::newRow("none") << QList<int>{}
                              << QStringList{"Display", "Fonts", "Permissions", "Quillara", "System"};
        // Problem pages come first in ascending type order, then the rest in type order: {1, 4}
        // gives Fonts!, System!, Display, Permissions, Quillara.
        QTest::newRow("fonts and system") << QList<int>{1, 4}
                                          << QStringList{"Fonts!", "System!", "Display", "Permissions", "Quillara"};
        QTest::newRow("all") << QList<int>{0, 1, 2, 3, 4}
                             << QStringList{"Display!", "Fonts!", "Permissions!", "Quillara!", "System!"};
    }

    void problemsFirst()
    {
        QFETCH(QList<int>, problems);
        QFETCH(QStringList, pages);
        SupportTabs tabs;
        addFive(tabs, problems);
        QSignalSpy done(&tabs, &SupportTabs::signalLoadFinished);
        tabs.startLoading();
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(pageTitles(tabs), pages);
        QCOMPARE(tabs.currentIndex(), 0);
        for (int type = 0; type < 5; ++type)
            QCOMPARE(fake(tabs, type)->loads.load(), 1);
        if (!problems.isEmpty()) {
            const QImage icon = tabs.tabIcon(0).pixmap(32, 32).toImage();
            const QImage expected = SupportGuiTools::warningIcon().pixmap(32, 32).toImage();
            QCOMPARE(icon, expected);
        }
    }

    void rebuildReordersSameTabs()
    {
        SupportTabs tabs;
        addFive(tabs, {});
        QSignalSpy done(&tabs, &SupportTabs::signalLoadFinished);
        tabs.startLoading();
        QTRY_COMPARE(done.size(), 1);
        SupportTab* permissions = tabs.tab(2);
        QVERIFY(permissions);
        // The problem appears only after loading; rebuild() picks it up without a reload, moves
        // the same tab to index 0 and makes it current although index 3 was selected.
        fake(tabs, 2)->problems = QStringList{QStringLiteral("late problem")};
        tabs.setCurrentIndex(3);
        tabs.rebuild();
        QCOMPARE(tabs.tab(2), permissions);
        QCOMPARE(pageTitles(tabs),
                 QStringList({"Permissions!", "Display", "Fonts", "Quillara", "System"}));
        QCOMPARE(tabs.widget(0), permissions);
        QCOMPARE(tabs.currentWidget(), permissions); // the first page added is current
    }

    void tabWithoutSectionIsNotShown()
    {
        SupportTabs tabs;
        addFive(tabs, {3}, 3);
        QSignalSpy done(&tabs, &SupportTabs::signalLoadFinished);
        tabs.startLoading();
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(pageTitles(tabs), QStringList({"Display", "Fonts", "Permissions", "System"}));
        QVERIFY(tabs.tab(3));
        // The tab for the missing type still exists but has no data, and it still reports a link
        // as handled.
        QCOMPARE(tabs.tab(3)->data(), nullptr);
        QVERIFY(tabs.tab(3)->handleLink(QStringLiteral("anything")));
    }

    void linkDispatch_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("refreshes");
        // The name handed on is the link without its leading "#", kept verbatim with slashes and
        // the apostrophe; a bare "#" gives an empty name, and a declined link brings no refresh.
        QTest::newRow("anchor") << "#deletePath/tmp/it's here" << true << "deletePath/tmp/it's here" << 1;
        QTest::newRow("declined") << "#retryLiveNtp" << false << "retryLiveNtp" << 0;
        QTest::newRow("bare hash") << "#" << true << "" << 1;
    }

    void linkDispatch()
    {
        QFETCH(QString, link);
        QFETCH(bool, answer);
        QFETCH(QString, name);
        QFETCH(int, refreshes);
        FakeSection section(2, QStringLiteral("Permissions"));
        CountingTab tab(&section);
        tab.answer = answer;
        std::unique_ptr<QLabel> label(tab.createLabel());
        // The link travels through the label as a user click would hand it over.
        label->setText(SupportTools::pre(SupportTools::anchorLink(QStringLiteral("x"), link.mid(1))));
        Q_EMIT label->linkActivated(link);
        QCOMPARE(tab.names, QStringList{name});
        QCOMPARE(section.links, QStringList{name});
        QCOMPARE(tab.refreshes, refreshes);
    }

    void labelLooksAndBehaves()
    {
        FakeSection section(0, QStringLiteral("Display"));
        SupportTab tab(&section);
        std::unique_ptr<QLabel> label(tab.createLabel());
        QCOMPARE(label->margin(), 5);
        QCOMPARE(label->alignment(), Qt::AlignTop);
        QVERIFY(label->autoFillBackground());
        QCOMPARE(label->palette().color(QPalette::Inactive, QPalette::Window), QColor(Qt::white));
        QCOMPARE(label->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(Qt::black));
        QCOMPARE(label->textInteractionFlags(), Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                                    | Qt::LinksAccessibleByKeyboard);
        QCOMPARE(label->font().styleHint(), QFont::TypeWriter);
        // With external links off, the label emits linkActivated instead of opening the link
        // itself, so every link goes through the tab.
        QVERIFY(!label->openExternalLinks());
    }

    void fileLinkRevealsPath()
    {
        QStringList shown;
        QMutex mutex;
        // The hook replaces the real reveal and can be called off the main thread, which is why
        // the list is guarded and the thread pool is drained below.
        FileManager::setShowItemsForTests([&](const QStringList& uris, const QString&) {
            QMutexLocker locker(&mutex);
            shown << uris;
            return true;
        });
        FakeSection section(2, QStringLiteral("Permissions"));
        CountingTab tab(&section);
        const QString path = TestSupport::Sandbox::home() + QStringLiteral("/it's a file");
        // The path holds a space and an apostrophe, so the hook must receive the fully encoded
        // file URL; neither this link nor the empty one refreshes the tab or reaches the section.
        tab.openLink(QStringLiteral("file://") + path);
        tab.openLink(QString()); // reveals nothing
        const auto count = [&]() {
            QMutexLocker locker(&mutex);
            return shown.size();
        };
        QTRY_VERIFY(count() > 0);
        // Draining the pool after the first URI arrives makes sure a late second call would be
        // counted before the exact comparison.
        QThreadPool::globalInstance()->waitForDone(); // nothing else on its way
        QMutexLocker locker(&mutex);
        QCOMPARE(shown, QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)});
        QCOMPARE(tab.refreshes, 0);
        QVERIFY(section.links.isEmpty());
        // Clearing the hook restores the default reveal for the tests that follow.
        FileManager::setShowItemsForTests({});
    }
};

QS_TEST_MAIN(TestSupportTabs)
#include "tst_supportTabs.moc"

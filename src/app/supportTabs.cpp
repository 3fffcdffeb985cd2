/*
 * Keeps one tab per section of a shared SupportDataSet and starts the loader that fills the
 * sections. When a loading pass finishes, it rebuilds the tab bar with tabs whose sections report
 * problems first, each marked with the warning icon. Tabs are made once and owned by id in a map,
 * not by the QTabWidget.
 */
#include "app/supportTabs.h"

#include "app/supportData.h"
#include "app/supportDataSet.h"
#include "app/supportGuiTools.h"
#include "app/supportLoader.h"
#include "app/supportTab.h"
#include "sections/supportDisplayTab.h"
#include "sections/supportFontsTab.h"
#include "sections/supportPermissionsTab.h"
#include "sections/supportQuillaraTab.h"
#include "sections/supportSystemTab.h"

#include <QPointer>

struct SupportTabs::Private
{
    QSharedPointer<SupportDataSet> set;
    QPointer<SupportTabs> self;
    std::unique_ptr<SupportLoader> loader;
    // The owner of the tabs: rebuild's clear() removes pages from the widget without deleting
    // them, so this map keeps them and the destructor frees them.
    QMap<int, SupportTab*> tabs;
};

SupportTabs::SupportTabs()
    : QTabWidget(nullptr)
    , d(std::make_unique<Private>())
{
    // Shared, because the loader and its worker hold only weak references; once the set is gone,
    // their calls find no section and do nothing.
    d->set = QSharedPointer<SupportDataSet>::create();
    d->self = this;
}

SupportTabs::~SupportTabs()
{
    // Pages are children of the stack; delete them ourselves, in id order,
    // while the sections they point to still exist.
    for (SupportTab* tab : std::as_const(d->tabs))
        delete tab;
    d->tabs.clear();
    // The loader goes last; its destructor stops the worker thread, waiting for a section that is
    // still loading.
    d->loader.reset();
}

void SupportTabs::startLoading()
{
    // Made once, so the signal connection is made once and each later call starts a new pass on
    // the same loader.
    if (!d->loader) {
        d->loader = std::make_unique<SupportLoader>(d->set);
        connect(d->loader.get(), &SupportLoader::signalFinished, this, &SupportTabs::slotLoaderFinished);
    }
    d->loader->load();
}

void SupportTabs::slotLoaderFinished()
{
    rebuild();
    Q_EMIT signalLoadFinished();
}

void SupportTabs::createTabs()
{
    for (int index = 0; index < SupportDataType::Count; ++index)
        createTab(index);
}

void SupportTabs::createTab(int index)
{
    if (index < 0 || index >= SupportDataType::Count)
        return;
    // Null when no section has this id; the tab is still made.
    SupportData* section = d->set->data(index);
    SupportTab* tab = nullptr;
    // Tab registration: one case per section tab class.
    switch (index) {
    case SupportDataType::Display:
        tab = new SupportDisplayTab(section);
        break;
    case SupportDataType::Fonts:
        tab = new SupportFontsTab(section);
        break;
    case SupportDataType::Permissions:
        tab = new SupportPermissionsTab(section);
        break;
    case SupportDataType::Quillara:
        tab = new SupportQuillaraTab(section);
        break;
    case SupportDataType::System:
        tab = new SupportSystemTab(section);
        break;
    default:
        // A section without a tab class of its own gets a plain tab: its links
        // still reach the section.
        tab = new SupportTab(section);
        break;
    }
    // A tab already at this id is deleted before it is replaced; value() gives null when there is
    // none.
    delete d->tabs.value(index, nullptr);
    d->tabs.insert(index, tab);
}

void SupportTabs::rebuild()
{
    // Tabs are created on the first finished pass only; later passes just refresh them.
    if (d->tabs.isEmpty())
        createTabs();

    for (SupportTab* tab : std::as_const(d->tabs))
        tab->refresh();

    QList<SupportTab*> problems;
    QList<SupportTab*> clean;
    for (SupportTab* tab : std::as_const(d->tabs)) {
        // A tab without a section counts as a problem, but the loop below skips it, so it is never
        // shown.
        if (tab->data() && tab->data()->errors().isEmpty())
            clean.append(tab);
        else
            problems.append(tab);
    }

    // Each group keeps id order: with Fonts and System failing, the order is Fonts, System,
    // Display, Permissions, Quillara.
    clear();
    for (SupportTab* tab : std::as_const(problems)) {
        if (tab->data())
            addTab(tab, SupportGuiTools::warningIcon(), tab->data()->name());
    }
    for (SupportTab* tab : std::as_const(clean))
        addTab(tab, tab->data()->name());
}

const QSharedPointer<SupportDataSet>& SupportTabs::dataSet() const
{
    return d->set;
}

SupportLoader* SupportTabs::loader() const
{
    return d->loader.get();
}

SupportTab* SupportTabs::tab(int type) const
{
    return d->tabs.value(type, nullptr);
}

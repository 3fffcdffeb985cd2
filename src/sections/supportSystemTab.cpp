/*
 * Shows the System section's text in a label, with a button that runs a file I/O benchmark in a
 * chosen folder. Each refresh builds the widgets if needed, reloads the section on this thread and
 * shows its text. Query ends, network time changes and SSL errors reported by the section all lead
 * to a refresh. Benchmark results reach the section through setBenchmarkResult before that
 * refresh.
 */
#include "sections/supportSystemTab.h"

#include "app/supportTaskManager.h"
#include "sections/supportBenchmarkFileIoTask.h"
#include "sections/supportSystemData.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

struct SupportSystemTab::Private
{
    SupportSystemTab* owner = nullptr;
    QLabel* label = nullptr;
    std::unique_ptr<SupportTaskManager> taskManager;
};

SupportSystemTab::SupportSystemTab(SupportData* data)
    : SupportTab(data)
    , d(std::make_unique<Private>())
{
    d->owner = this;
    auto* section = dynamic_cast<SupportSystemData*>(data);
    // Data of another type gets no connections, and every later method returns early for it.
    if (!section)
        return;
    connect(section, &SupportSystemData::signalExternalIpFinished, this, [this]() { refresh(); });
    connect(section, &SupportSystemData::signalLiveNtpFinished, this, [this]() { refresh(); });
    connect(section, &SupportSystemData::signalNetworkTimeChanged, this, [this]() { refresh(); });
    connect(section, &SupportSystemData::signalSslErrors, this,
            [this](const QList<QSslError>& errors) { handleSslErrors(errors); });
}

SupportSystemTab::~SupportSystemTab() = default;

void SupportSystemTab::createWidgets()
{
    // Each refresh calls this, so the label pointer marks that the widgets exist and keeps them
    // from being made twice.
    if (d->label)
        return;
    d->label = createLabel();
    auto* button = new QPushButton(QStringLiteral("Benchmark File I/O"));
    connect(button, &QPushButton::clicked, this, [this]() { benchmarkFileIo(); });

    auto* buttons = createButtonGrid(1);
    buttons->addWidget(button, 0, 0);

    placeLabelAbove(d->label, buttons);
}

void SupportSystemTab::refresh()
{
    createWidgets();
    auto* section = dynamic_cast<SupportSystemData*>(data());
    if (!section)
        return;
    // load() rebuilds the text before preText() reads it.
    section->load();
    d->label->setText(section->preText());
}

void SupportSystemTab::benchmarkFileIo()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Choose Location"), QString(),
                                                             QFileDialog::ShowDirsOnly);
    // A cancelled dialog gives an empty folder, so no task is added.
    if (folder.isEmpty())
        return;
    // The manager and its one connection are made once, so repeated benchmarks never connect
    // signalFinished twice.
    if (!d->taskManager) {
        d->taskManager = std::make_unique<SupportTaskManager>();
        connect(d->taskManager.get(), &SupportTaskManager::signalFinished, this, [this]() { benchmarkFinished(); });
    }
    d->taskManager->addTask(new SupportBenchmarkFileIoTask(folder));
    d->taskManager->start();
}

void SupportSystemTab::benchmarkFinished()
{
    auto* section = dynamic_cast<SupportSystemData*>(data());
    if (!section)
        return;
    // The stored report shows from the next load, which refresh() runs at once.
    if (d->taskManager)
        section->setBenchmarkResult(d->taskManager->results());
    refresh();
}

void SupportSystemTab::handleSslErrors(const QList<QSslError>& errors)
{
    auto* section = dynamic_cast<SupportSystemData*>(data());
    if (!section)
        return;
    QStringList texts;
    for (const QSslError& error : errors)
        texts.append(error.errorString());
    section->setSslErrors(texts);
    refresh();
}

SupportTaskManager* SupportSystemTab::taskManager() const
{
    return d->taskManager.get();
}

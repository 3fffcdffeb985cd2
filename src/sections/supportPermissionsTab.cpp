/*
 * Shows the Permissions section's text in a label above a two-button grid, built lazily on the
 * first refresh. Each button opens a picker for any file or folder and shows that path's
 * permission flags in a message box, independent of the section's own list.
 */
#include "sections/supportPermissionsTab.h"

#include "_fileDirTools/fileDirTools.h"
#include "app/supportTools.h"
#include "sections/supportPermissionsData.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

struct SupportPermissionsTab::Private
{
    // QPointer fields turn null if Qt deletes the widgets, so the check in createWidgets would
    // then build them again instead of using dangling pointers.
    QPointer<QPushButton> checkFileButton;
    QPointer<QPushButton> checkFolderButton;
    QPointer<QLabel> label;
    QPointer<SupportPermissionsTab> owner;
};

SupportPermissionsTab::SupportPermissionsTab(SupportData* data)
    : SupportTab(data)
    , d(std::make_unique<Private>())
{
    d->owner = this;
}

SupportPermissionsTab::~SupportPermissionsTab() = default;

void SupportPermissionsTab::createWidgets()
{
    // The label is the built-once flag: a second call returns before making duplicate buttons and
    // connections.
    if (d->label)
        return;
    d->label = createLabel();
    d->checkFileButton = new QPushButton(QStringLiteral("Check File"));
    d->checkFolderButton = new QPushButton(QStringLiteral("Check Folder"));
    // With the tab as context object, Qt drops these connections when the tab is destroyed, so the
    // lambdas never run on a dead tab.
    connect(d->checkFileButton, &QPushButton::clicked, this, [this]() { checkFile(); });
    connect(d->checkFolderButton, &QPushButton::clicked, this, [this]() { checkFolder(); });

    auto* buttons = createButtonGrid(2);
    buttons->addWidget(d->checkFileButton, 0, 0);
    buttons->addWidget(d->checkFolderButton, 0, 1);

    placeLabelAbove(d->label, buttons);
}

void SupportPermissionsTab::refresh()
{
    createWidgets();
    auto* section = dynamic_cast<SupportPermissionsData*>(data());
    if (!section)
        return;
    d->label->setText(SupportTools::pre(section->text()));
}

void SupportPermissionsTab::checkFile()
{
    // An empty result means the dialog was cancelled, and then no message box appears.
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Choose File"), QString(), QString());
    if (!path.isEmpty())
        showPermissions(path);
}

void SupportPermissionsTab::checkFolder()
{
    const QString path = QFileDialog::getExistingDirectory(this, QStringLiteral("Choose Folder"), QString(),
                                                           QFileDialog::ShowDirsOnly);
    if (!path.isEmpty())
        showPermissions(path);
}

void SupportPermissionsTab::showPermissions(const QString& path)
{
    // The box has an empty title; the path and its permissions text go in the body, separated by
    // blank lines.
    QMessageBox::about(this, QString(),
                       QStringLiteral("Path:\n%1\n\nPermissions:\n%2")
                           .arg(path, FileDirTools::permissionsText(path, false)));
}

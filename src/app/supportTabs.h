#pragma once

#include <QMap>
#include <QSharedPointer>
#include <QTabWidget>

#include <memory>

class SupportDataSet;
class SupportLoader;
class SupportTab;

// The main window's tab widget: owns the sections and their loader, and
// shows one tab per section, sections with problems first.
class SupportTabs : public QTabWidget
{
    Q_OBJECT

public:
    SupportTabs();
    ~SupportTabs() override;

    void startLoading();
    void rebuild();
    void createTabs();
    void createTab(int index);

    const QSharedPointer<SupportDataSet>& dataSet() const;
    SupportLoader* loader() const;
    SupportTab* tab(int type) const;

Q_SIGNALS:
    void signalLoadFinished();

public Q_SLOTS:
    void slotLoaderFinished();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#pragma once

#include "app/supportData.h"

#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <memory>

// What one screen tells about itself. Read on the GUI thread, so that the
// section's text and problems never need a QScreen.
struct SupportDisplayScreen
{
    QString name;
    QSize geometrySize;        // device-independent pixels
    QSizeF physicalSize;       // millimetres
    float devicePixelRatio = 1.0f;
    double physicalDotsPerInch = 0.0;
    bool primary = false;
};

// The Display section: the screens Qt knows with their sizes and DPI; a
// screen below 1024 x 768 device-independent pixels is a problem.
class SupportDisplayData : public SupportData
{
public:
    SupportDisplayData();
    ~SupportDisplayData() override;

    QStringList errors() const override;
    QString name() const override;
    int type() const override;
    // Collects the screens and rebuilds the text. Off the GUI thread it uses
    // the reading that mainThreadWork took just before.
    void load() override;
    void mainThreadWork() override;
    bool needsMainThreadWork() const override;

    void collectScreens();
    void buildText();

    // Replaces the screen list and derives the smallest, largest and
    // effective (the primary screen's) physical DPI from it.
    void setScreens(const QList<SupportDisplayScreen>& screens);
    const QList<SupportDisplayScreen>& screens() const;
    double effectiveDpi() const;
    double maximumDpi() const;
    double minimumDpi() const;

    // The screens of QGuiApplication::screens(), in that order. GUI thread only.
    static QList<SupportDisplayScreen> readScreens();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

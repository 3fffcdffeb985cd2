/*
 * Describes the screens that Qt knows about, as a text report plus a list of problems. The
 * GUI-thread step, mainThreadWork, stores a reading of the screens. load then passes that reading,
 * or a fresh one, through setScreens, which keeps the list and works out the DPI figures.
 * buildText and errors both work from that stored list. readScreens is the only code here that
 * touches QScreen, and it has to run on the application's thread.
 */
#include "sections/supportDisplayData.h"

#include "app/supportTools.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <optional>

namespace {

// Returns false when no application object exists yet, so readScreens is never called directly in
// that case.
bool onGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Rounds to the nearest whole number for display; for example, 95.6 shows as 96. The stored values
// keep their fractions.
int roundedDpi(double dpi)
{
    return qRound(dpi);
}

} // namespace

struct SupportDisplayData::Private
{
    double effectiveDpi = 0;
    double maximumDpi = 0;
    double minimumDpi = 0;
    QList<SupportDisplayScreen> screens;
    SupportDisplayData* owner = nullptr;
    // Taken by the main-thread step for the load that follows on the
    // loader's thread.
    std::optional<QList<SupportDisplayScreen>> pendingScreens;

    QList<SupportDisplayScreen> currentScreens();
};

// Picks where the screen list comes from. On the GUI thread it always reads fresh and drops any
// stored reading. On any other thread it uses the stored reading if there is one. Otherwise it
// blocks until the GUI thread has read the screens.
QList<SupportDisplayScreen> SupportDisplayData::Private::currentScreens()
{
    // Swapping empties pendingScreens, so each stored reading is used by one call at most and a
    // later load cannot pick up a stale list.
    std::optional<QList<SupportDisplayScreen>> pending;
    pending.swap(pendingScreens);
    if (onGuiThread())
        return readScreens();
    if (pending)
        return *pending;
    // Qt reads screens on the GUI thread only: without a prepared reading,
    // ask that thread and wait for its answer.
    QList<SupportDisplayScreen> screens;
    // Without an application object nothing is asked and the list stays empty, which errors
    // reports as "No screens found.".
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [&screens]() { screens = readScreens(); }, Qt::BlockingQueuedConnection);
    return screens;
}

SupportDisplayData::SupportDisplayData()
    : d(std::make_unique<Private>())
{
    d->owner = this;
}

SupportDisplayData::~SupportDisplayData() = default;

QString SupportDisplayData::name() const
{
    return QStringLiteral("Display");
}

int SupportDisplayData::type() const
{
    return SupportDataType::Display;
}

QStringList SupportDisplayData::errors() const
{
    QStringList errors;
    // Each dimension is checked on its own. For example, a 1280 x 720 screen gets only the "too
    // short" line, and a 800 x 600 screen gets both lines. Screens are numbered from 1 in list
    // order.
    if (d->screens.isEmpty())
        errors.append(QStringLiteral("No screens found."));
    int number = 0;
    for (const SupportDisplayScreen& screen : std::as_const(d->screens)) {
        ++number;
        if (screen.geometrySize.width() < 1024)
            errors.append(QStringLiteral("Screen %1 is too narrow.").arg(number));
        if (screen.geometrySize.height() < 768)
            errors.append(QStringLiteral("Screen %1 is too short.").arg(number));
    }
    return errors;
}

void SupportDisplayData::load()
{
    collectScreens();
    buildText();
}

void SupportDisplayData::mainThreadWork()
{
    // Keeps the reading for the next currentScreens call off the GUI thread, which takes it out of
    // pendingScreens.
    d->pendingScreens = readScreens();
}

// Always asks for the GUI-thread step, because screens can only be read there.
bool SupportDisplayData::needsMainThreadWork() const
{
    return true;
}

void SupportDisplayData::collectScreens()
{
    setScreens(d->currentScreens());
}

void SupportDisplayData::setScreens(const QList<SupportDisplayScreen>& screens)
{
    d->screens = screens;
    // An empty list sets all three DPI values to zero, so the report prints 0 for each.
    if (screens.isEmpty()) {
        d->effectiveDpi = d->maximumDpi = d->minimumDpi = 0;
        return;
    }
    // The minimum starts at 9999, so any screen below that lowers it. For example, screens at 96
    // and 144 give a minimum of 96 and a maximum of 144.
    double minimum = 9999;
    double maximum = 0;
    for (const SupportDisplayScreen& screen : screens) {
        minimum = std::min(minimum, screen.physicalDotsPerInch);
        maximum = std::max(maximum, screen.physicalDotsPerInch);
    }
    d->maximumDpi = maximum;
    d->minimumDpi = minimum;
    const auto primary = std::find_if(screens.begin(), screens.end(),
                                      [](const SupportDisplayScreen& screen) { return screen.primary; });
    // If no screen is marked primary, the first screen's DPI is used. With a secondary screen at
    // 96 and a primary at 144, the effective DPI is 144.
    d->effectiveDpi = (primary != screens.end() ? *primary : screens.first()).physicalDotsPerInch;
}

const QList<SupportDisplayScreen>& SupportDisplayData::screens() const
{
    return d->screens;
}

double SupportDisplayData::effectiveDpi() const
{
    return d->effectiveDpi;
}

double SupportDisplayData::maximumDpi() const
{
    return d->maximumDpi;
}

double SupportDisplayData::minimumDpi() const
{
    return d->minimumDpi;
}

void SupportDisplayData::buildText()
{
    QString& html = text();
    SupportTools::clearText(html);
    // Any problems are printed first, followed by two breaks, and then the screen count.
    const QString problems = errorsHtml();
    if (!problems.isEmpty()) {
        SupportTools::appendLine(html, problems, QVariant());
        SupportTools::appendBreaks(html, 2);
    }
    SupportTools::appendLine(html, QStringLiteral("Number of Screens:"), QVariant(qint64(d->screens.size())));
    SupportTools::appendBreaks(html, 2);
    int number = 0;
    for (const SupportDisplayScreen& screen : std::as_const(d->screens)) {
        ++number;
        SupportTools::appendLine(html, QStringLiteral("screen %1:").arg(number), QVariant());
        SupportTools::appendBreaks(html, 1);
        // The name is the platform's, so it is outside text.
        SupportTools::appendIndentedLine(html, QStringLiteral("name="),
                                         SupportTools::safeText(screen.name, SupportTools::LineBreaks::Replace), 0);
        SupportTools::appendBreaks(html, 1);
        SupportTools::appendIndentedLine(html, QStringLiteral("geometry="),
                                         QStringLiteral("(%1 x %2)")
                                             .arg(screen.geometrySize.width())
                                             .arg(screen.geometrySize.height()),
                                         0);
        SupportTools::appendBreaks(html, 1);
        SupportTools::appendIndentedLine(html, QStringLiteral("physicalSize="),
                                         QStringLiteral("(%1 x %2)")
                                             .arg(screen.physicalSize.width(), 0, 'g', -1)
                                             .arg(screen.physicalSize.height(), 0, 'g', -1),
                                         0);
        SupportTools::appendBreaks(html, 1);
        SupportTools::appendIndentedLine(html, QStringLiteral("devicePixelRatio="), QVariant(screen.devicePixelRatio), 0);
        SupportTools::appendBreaks(html, 2);
    }
    // The three DPI lines print rounded values, while the accessors return the unrounded ones.
    SupportTools::appendLine(html, QStringLiteral("Minimum DPI:"), QVariant(roundedDpi(d->minimumDpi)));
    SupportTools::appendBreaks(html, 1);
    SupportTools::appendLine(html, QStringLiteral("Maximum DPI:"), QVariant(roundedDpi(d->maximumDpi)));
    SupportTools::appendBreaks(html, 1);
    SupportTools::appendLine(html, QStringLiteral("Effective DPI:"), QVariant(roundedDpi(d->effectiveDpi)));
    SupportTools::appendBreaks(html, 1);
}

QList<SupportDisplayScreen> SupportDisplayData::readScreens()
{
    QList<SupportDisplayScreen> records;
    // Returns an empty list when the application is not a QGuiApplication or does not exist,
    // because qobject_cast then gives null.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return records;
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (const QScreen* screen : screens) {
        SupportDisplayScreen record;
        record.name = screen->name();
        record.geometrySize = screen->geometry().size();
        record.physicalSize = screen->physicalSize();
        record.devicePixelRatio = float(screen->devicePixelRatio());
        record.physicalDotsPerInch = screen->physicalDotsPerInch();
        // Compares pointers, so exactly the screen Qt reports as primary is flagged; when there is
        // no primary screen, none is.
        record.primary = screen == primary;
        records.append(record);
    }
    return records;
}

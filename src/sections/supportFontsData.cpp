/*
 * Collects four fonts in a fixed order for the Fonts section: the first installed fixed-pitch
 * candidate, a font loaded from an application resource, Qt's default font, and the interface
 * family. Where the names come from is set by Sources, which can be replaced before collectFonts
 * runs. Each found font is reported with its QFontInfo and QFontMetrics values and drawn as a
 * sample image. A missing font is left as a null pointer, which errors reports and which the text
 * and the image skip.
 */
#include "sections/supportFontsData.h"

#include "app/supportTools.h"
#include "services/fontFamiliesAndSizes.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMap>
#include <QVariant>

#include <array>

// A missing font gives a null image, which image leaves out. Otherwise the text is the entry's
// name, ": " and the sample line, drawn in the font's family.
QImage SupportFontEntry::sampleImage() const
{
    if (!font)
        return QImage();
    return SupportTools::renderText(font->family(), name + QStringLiteral(": ") + SupportFontsData::sampleText());
}

// Builds the resource path from the embedded name. For example, a family "Mono" gives
// "Mono-Regular" and ":/Fonts/Mono-Regular.ttf".
SupportFontsData::Sources SupportFontsData::Sources::defaults()
{
    Sources sources;
    sources.fixedCandidates = fixedFamilyCandidates();
    sources.embeddedName = QStringLiteral("%1-Regular").arg(embeddedFixedFamilyName());
    sources.embeddedResource = QStringLiteral(":/Fonts/%1.ttf").arg(sources.embeddedName);
    sources.interfaceFamily = defaultFontFamilyName();
    return sources;
}

struct SupportFontsData::Private
{
    // The slots are fixed: 0 fixed, 1 embedded, 2 system, 3 interface. Both errors and
    // collectFonts index them directly.
    std::array<SupportFontEntry, 4> entries;
    SupportFontsData* owner = nullptr;
    // Defaults are worked out when the object is constructed. setSources only takes effect at the
    // next collectFonts.
    Sources sources = Sources::defaults();
};

SupportFontsData::SupportFontsData()
    : d(std::make_unique<Private>())
{
    d->owner = this;
}

SupportFontsData::~SupportFontsData() = default;

QString SupportFontsData::name() const
{
    return QStringLiteral("Fonts");
}

int SupportFontsData::type() const
{
    return SupportDataType::Fonts;
}

QString SupportFontsData::sampleText()
{
    return QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-=#,.:*");
}

void SupportFontsData::setSources(const Sources& sources)
{
    d->sources = sources;
}

// Returns null outside 0 to 3. The pointer stays valid for the object's life, but the entry it
// points to changes on each collectFonts.
const SupportFontEntry* SupportFontsData::fontEntry(int index) const
{
    if (index < 0 || index >= int(d->entries.size()))
        return nullptr;
    return &d->entries[size_t(index)];
}

void SupportFontsData::collectFonts()
{
    // The entry is cleared first, so if no candidate is installed it stays unnamed and null. The
    // candidates are tried in order, and the first one with any styles wins.
    SupportFontEntry& fixed = d->entries[0];
    fixed.name.clear();
    fixed.font.reset();
    for (const QString& family : std::as_const(d->sources.fixedCandidates)) {
        if (!QFontDatabase::styles(family).isEmpty()) {
            fixed.name = family;
            fixed.font = std::make_shared<QFont>(family);
            break;
        }
    }

    SupportFontEntry& embedded = d->entries[1];
    embedded.name = d->sources.embeddedName;
    // The embedded entry keeps its configured name even when loading fails, so the error line can
    // name it. A negative id means the font did not load.
    const int id = QFontDatabase::addApplicationFont(d->sources.embeddedResource);
    if (id < 0) {
        embedded.font.reset();
    } else {
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty())
            embedded.font = std::make_shared<QFont>(families.first());
    }

    // Qt's default QFont is always present, so errors has no check for slot 2.
    SupportFontEntry& system = d->entries[2];
    system.name = QStringLiteral("System");
    system.font = std::make_shared<QFont>();

    SupportFontEntry& userInterface = d->entries[3];
    userInterface.name = d->sources.interfaceFamily;
    if (!QFontDatabase::styles(userInterface.name).isEmpty())
        userInterface.font = std::make_shared<QFont>(userInterface.name);
    else
        userInterface.font.reset();
}

QStringList SupportFontsData::errors() const
{
    QStringList errors;
    // Slot 2 is skipped because collectFonts always gives it a font.
    if (!d->entries[0].font)
        errors.append(QStringLiteral("Fixed font not found."));
    if (!d->entries[1].font)
        errors.append(QStringLiteral("Embedded %1 font failed to load.").arg(d->entries[1].name));
    if (!d->entries[3].font)
        errors.append(QStringLiteral("%1 font not found.").arg(d->entries[3].name));
    return errors;
}

void SupportFontsData::load()
{
    collectFonts();
    buildText();
}

void SupportFontsData::buildText()
{
    QString& html = text();
    SupportTools::clearText(html);
    const QString problems = errorsHtml();
    if (!problems.isEmpty()) {
        SupportTools::appendLine(html, problems, QVariant());
        SupportTools::appendBreaks(html, 2);
    }
    for (const SupportFontEntry& entry : std::as_const(d->entries))
        appendFontDetails(entry);
}

void SupportFontsData::appendFontDetails(const SupportFontEntry& entry)
{
    // An entry without a font adds no lines, so the text only lists the fonts that were found.
    if (!entry.font)
        return;
    const QFontInfo info(*entry.font);
    const QFontMetrics metrics(*entry.font);
    // QMap keeps its keys sorted, so the detail lines print in alphabetical order of their keys
    // rather than in the order they are inserted.
    QMap<QString, QVariant> details;
    // Counts any weight above 400 as bold, so a medium weight such as 500 prints as yes.
    details.insert(QStringLiteral("bold"), SupportTools::yesNo(info.weight() > 400));
    details.insert(QStringLiteral("exactMatch"), SupportTools::yesNo(info.exactMatch()));
    details.insert(QStringLiteral("family"), info.family());
    details.insert(QStringLiteral("fixedPitch"), SupportTools::yesNo(info.fixedPitch()));
    details.insert(QStringLiteral("italic"), SupportTools::yesNo(info.italic()));
    details.insert(QStringLiteral("pixelSize"), info.pixelSize());
    details.insert(QStringLiteral("pointSize"), info.pointSize());
    details.insert(QStringLiteral("pointSizeF"), info.pointSizeF());
    details.insert(QStringLiteral("style"), int(info.style()));
    details.insert(QStringLiteral("styleHint"), int(info.styleHint()));
    details.insert(QStringLiteral("styleName"), info.styleName());
    details.insert(QStringLiteral("weight"), int(info.weight()));
    details.insert(QStringLiteral("ascent"), metrics.ascent());
    details.insert(QStringLiteral("avg char width"), metrics.averageCharWidth());
    details.insert(QStringLiteral("descent"), metrics.descent());
    details.insert(QStringLiteral("max width"), metrics.maxWidth());
    details.insert(QStringLiteral("cap height"), metrics.capHeight());

    // Family and style names are whatever the installed fonts call
    // themselves: outside text.
    const auto safe = [](const QString& text) { return SupportTools::safeText(text, SupportTools::LineBreaks::Replace); };
    QString& html = text();
    SupportTools::appendLine(html, safe(entry.name), QVariant());
    SupportTools::appendBreaks(html, 1);
    for (auto it = details.constBegin(); it != details.constEnd(); ++it) {
        const QVariant& value = it.value();
        // Only string values, such as the family and style names, go through safeText. Numbers and
        // the yes/no values are passed unchanged.
        SupportTools::appendIndentedLine(html, it.key() + QLatin1Char(':'),
                                         value.typeId() == QMetaType::QString ? QVariant(safe(value.toString())) : value,
                                         20);
        SupportTools::appendBreaks(html, 1);
    }
    SupportTools::appendBreaks(html, 1);
}

QImage SupportFontsData::image() const
{
    QList<QImage> images;
    // Entries without a font give null samples and are left out, so the stack holds at most four
    // images.
    for (const SupportFontEntry& entry : std::as_const(d->entries)) {
        const QImage sample = entry.sampleImage();
        if (!sample.isNull())
            images.append(sample);
    }
    return SupportTools::stackImages(images);
}

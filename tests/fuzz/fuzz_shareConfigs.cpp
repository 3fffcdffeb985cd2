// /etc/exports, smb.conf and Samba usershare files as anyone may have edited
// them; the listing of what they name keeps its one-field-a-line shape.
#include "platform/diskListings.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // Each of the three parsers reads the same bytes; only shares taken from the exports form are
    // required here to carry an absolute path.
    QList<DiskListings::Share> shares = DiskListings::parseExports(bytes);
    for (const DiskListings::Share& share : shares) {
        if (!share.path.startsWith(QLatin1Char('/')))
            std::abort();
    }
    shares += DiskListings::parseSambaConfig(bytes);
    if (const std::optional<DiskListings::Share> share = DiskListings::parseSambaUserShare(bytes, QStringLiteral("x")))
        shares.append(*share);
    // A listing line may be only a Name, Type or Path field, with an optional value that must
    // start with a space.
    static const QRegularExpression field(QStringLiteral("^(Name|Type|Path) *:( .*)?$"));
    qsizetype names = 0;
    const QStringList lines = DiskListings::shareListing(shares).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.isEmpty())
            continue;
        if (!field.match(line).hasMatch())
            std::abort();
        names += line.startsWith(QLatin1String("Name"));
    }
    // With every line checked against the field pattern, this means one Name line per share,
    // whatever the share's text holds.
    if (names != shares.size())
        std::abort();
    return 0;
}

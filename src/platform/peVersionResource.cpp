#include "platform/peVersionResource.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace PeVersionResource {

namespace {

constexpr quint32 versionResourceType = 16; // RT_VERSION
constexpr int maxSections = 96;
constexpr int maxDirectoryEntries = 4096;
constexpr int maxBlockDepth = 16;
constexpr qint64 maxFileSize = qint64(1) << 31;

class Bytes
{
public:
    Bytes(const uchar* data, qint64 size) : data(data), size(size) {}

    bool has(qint64 offset, qint64 length) const
    {
        return offset >= 0 && length >= 0 && offset <= size && length <= size - offset;
    }
    bool u16(qint64 offset, quint16& value) const
    {
        if (!has(offset, 2))
            return false;
        value = quint16(data[offset] | (data[offset + 1] << 8));
        return true;
    }
    bool u32(qint64 offset, quint32& value) const
    {
        if (!has(offset, 4))
            return false;
        value = quint32(data[offset]) | (quint32(data[offset + 1]) << 8) | (quint32(data[offset + 2]) << 16)
            | (quint32(data[offset + 3]) << 24);
        return true;
    }

    const uchar* data;
    qint64 size;
};

struct Section
{
    quint32 virtualAddress = 0;
    quint32 virtualSize = 0;
    quint32 rawSize = 0;
    quint32 rawOffset = 0;
};

qint64 rvaToOffset(const QList<Section>& sections, quint32 rva)
{
    for (const Section& s : sections) {
        const quint64 extent = qMax(s.virtualSize, s.rawSize);
        if (rva >= s.virtualAddress && quint64(rva) < quint64(s.virtualAddress) + extent) {
            const quint64 delta = rva - s.virtualAddress;
            if (delta >= s.rawSize)
                return -1; // only in memory, not in the file
            return qint64(s.rawOffset) + qint64(delta);
        }
    }
    return -1;
}

// Finds an entry of a resource directory: the one with the given id, or the
// first one when id is empty. Returns its OffsetToData field.
bool findEntry(const Bytes& bytes, qint64 directory, std::optional<quint32> id, quint32& offsetToData)
{
    quint16 named = 0;
    quint16 numbered = 0;
    if (!bytes.u16(directory + 12, named) || !bytes.u16(directory + 14, numbered))
        return false;
    const int count = named + numbered;
    if (count == 0 || count > maxDirectoryEntries)
        return false;
    for (int i = 0; i < count; ++i) {
        const qint64 entry = directory + 16 + qint64(i) * 8;
        quint32 name = 0;
        quint32 data = 0;
        if (!bytes.u32(entry, name) || !bytes.u32(entry + 4, data))
            return false;
        if (!id || (!(name & 0x80000000u) && name == *id)) {
            offsetToData = data;
            return true;
        }
    }
    return false;
}

struct Block
{
    qint64 start = 0;
    qint64 end = 0;         // start + wLength, within the data
    QString key;
    qint64 valueStart = 0;
    qint64 valueLength = 0; // bytes, cut to the block
    qint64 childrenStart = 0;
};

qint64 align4(qint64 offset)
{
    return (offset + 3) & ~qint64(3);
}

bool parseBlock(const Bytes& bytes, qint64 start, qint64 limit, Block& block)
{
    quint16 length = 0;
    quint16 valueLength = 0;
    quint16 type = 0;
    if (!bytes.u16(start, length) || !bytes.u16(start + 2, valueLength) || !bytes.u16(start + 4, type))
        return false;
    if (length < 6 || start + length > limit)
        return false;
    block.start = start;
    block.end = start + length;
    qint64 position = start + 6;
    block.key.clear();
    while (true) {
        quint16 c = 0;
        if (position + 2 > block.end || !bytes.u16(position, c))
            return false; // key without its terminating zero
        position += 2;
        if (c == 0)
            break;
        block.key.append(QChar(c));
    }
    block.valueStart = align4(position);
    const qint64 valueBytes = type == 1 ? qint64(valueLength) * 2 : qint64(valueLength);
    if (block.valueStart > block.end)
        block.valueStart = block.end;
    block.valueLength = qMin(valueBytes, block.end - block.valueStart);
    block.childrenStart = align4(block.valueStart + valueBytes);
    return true;
}

} // namespace

QByteArray readFromBytes(const QByteArray& file)
{
    const Bytes bytes(reinterpret_cast<const uchar*>(file.constData()), file.size());
    quint16 mz = 0;
    quint32 peOffset = 0;
    quint32 signature = 0;
    if (!bytes.u16(0, mz) || mz != 0x5A4D || !bytes.u32(0x3C, peOffset) || !bytes.u32(peOffset, signature)
        || signature != 0x00004550)
        return QByteArray();
    const qint64 coff = qint64(peOffset) + 4;
    quint16 sectionCount = 0;
    quint16 optionalSize = 0;
    quint16 magic = 0;
    if (!bytes.u16(coff + 2, sectionCount) || !bytes.u16(coff + 16, optionalSize))
        return QByteArray();
    const qint64 optional = coff + 20;
    if (sectionCount == 0 || sectionCount > maxSections || !bytes.u16(optional, magic))
        return QByteArray();
    qint64 directoryCountAt = 0;
    if (magic == 0x10b)
        directoryCountAt = optional + 92;
    else if (magic == 0x20b)
        directoryCountAt = optional + 108;
    else
        return QByteArray();
    quint32 directoryCount = 0;
    if (!bytes.u32(directoryCountAt, directoryCount) || directoryCount < 3)
        return QByteArray();
    const qint64 resourceDirectory = directoryCountAt + 4 + 2 * 8;
    if (resourceDirectory + 8 > optional + optionalSize)
        return QByteArray();
    quint32 resourceRva = 0;
    quint32 resourceSize = 0;
    if (!bytes.u32(resourceDirectory, resourceRva) || !bytes.u32(resourceDirectory + 4, resourceSize)
        || resourceRva == 0 || resourceSize == 0)
        return QByteArray();

    QList<Section> sections;
    const qint64 table = optional + optionalSize;
    for (int i = 0; i < sectionCount; ++i) {
        const qint64 header = table + qint64(i) * 40;
        Section s;
        if (!bytes.u32(header + 8, s.virtualSize) || !bytes.u32(header + 12, s.virtualAddress)
            || !bytes.u32(header + 16, s.rawSize) || !bytes.u32(header + 20, s.rawOffset))
            return QByteArray();
        sections.append(s);
    }

    const qint64 root = rvaToOffset(sections, resourceRva);
    if (root < 0)
        return QByteArray();
    // Type, then name, then language; the first two lead to directories.
    quint32 entry = 0;
    if (!findEntry(bytes, root, versionResourceType, entry) || !(entry & 0x80000000u))
        return QByteArray();
    const qint64 names = root + (entry & 0x7FFFFFFFu);
    if (!findEntry(bytes, names, std::nullopt, entry) || !(entry & 0x80000000u))
        return QByteArray();
    const qint64 languages = root + (entry & 0x7FFFFFFFu);
    if (!findEntry(bytes, languages, std::nullopt, entry) || (entry & 0x80000000u))
        return QByteArray();
    const qint64 dataEntry = root + entry;
    quint32 dataRva = 0;
    quint32 dataSize = 0;
    if (!bytes.u32(dataEntry, dataRva) || !bytes.u32(dataEntry + 4, dataSize))
        return QByteArray();
    const qint64 data = rvaToOffset(sections, dataRva);
    if (data < 0 || !bytes.has(data, dataSize) || dataSize < 6)
        return QByteArray();
    return file.mid(data, dataSize);
}

QByteArray read(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() < 64 || info.size() > maxFileSize)
        return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // Mapped, so a large program is not read whole; only the resource is copied.
    if (uchar* mapped = file.map(0, info.size())) {
        const QByteArray view = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(info.size()));
        QByteArray block = readFromBytes(view);
        block.detach();
        file.unmap(mapped);
        return block;
    }
    return readFromBytes(file.readAll());
}

std::optional<QByteArray> queryValue(const QByteArray& block, const QString& subBlock)
{
    const Bytes bytes(reinterpret_cast<const uchar*>(block.constData()), block.size());
    Block current;
    if (!parseBlock(bytes, 0, bytes.size, current))
        return std::nullopt;
    const QStringList keys = subBlock.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (keys.size() > maxBlockDepth)
        return std::nullopt;
    for (const QString& key : keys) {
        bool found = false;
        qint64 child = current.childrenStart;
        while (child + 6 <= current.end) {
            Block candidate;
            if (!parseBlock(bytes, child, current.end, candidate))
                return std::nullopt;
            if (candidate.key.compare(key, Qt::CaseInsensitive) == 0) {
                current = candidate;
                found = true;
                break;
            }
            child = align4(candidate.end);
        }
        if (!found)
            return std::nullopt;
    }
    return block.mid(current.valueStart, current.valueLength);
}

} // namespace PeVersionResource

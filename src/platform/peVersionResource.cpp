#include "platform/peVersionResource.h"

#include "platform/fileDescriptor.h"
#include "platform/fileServices.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QStringList>

#include <cstring>

namespace PeVersionResource {

namespace {

constexpr quint32 versionResourceType = 16; // RT_VERSION
constexpr int maxSections = 96;
constexpr int maxDirectoryEntries = 4096;
constexpr int maxBlockDepth = 16;
constexpr qint64 maxFileSize = qint64(1) << 31;
constexpr qint64 maxBlockSize = 0xFFFF;

// The bytes of a version block already in memory.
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
    QByteArray copy(qint64 offset, qint64 length) const
    {
        return has(offset, length) ? QByteArray(reinterpret_cast<const char*>(data + offset), qsizetype(length))
                                   : QByteArray();
    }

    const uchar* data;
    qint64 size;
};

// The bytes of an open file, read with pread where the parser asks for
// them: a file rewritten or cut meanwhile gives a short read (noted in
// failed), never the signal that a mapping past the new end would raise.
class FileBytes
{
public:
    FileBytes(int descriptor, qint64 size) : descriptor(descriptor), size(size) {}

    bool has(qint64 offset, qint64 length) const
    {
        return offset >= 0 && length >= 0 && offset <= size && length <= size - offset;
    }
    bool u16(qint64 offset, quint16& value) const
    {
        uchar b[2];
        if (!fetch(offset, b, 2))
            return false;
        value = quint16(b[0] | (b[1] << 8));
        return true;
    }
    bool u32(qint64 offset, quint32& value) const
    {
        uchar b[4];
        if (!fetch(offset, b, 4))
            return false;
        value = quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
        return true;
    }
    QByteArray copy(qint64 offset, qint64 length) const
    {
        if (!has(offset, length))
            return QByteArray();
        QByteArray out(qsizetype(length), Qt::Uninitialized);
        if (!readFully(offset, out.data(), length))
            return QByteArray();
        return out;
    }
    bool failed() const { return shortRead; }

private:
    static constexpr qint64 pageSize = 4096;

    // Small reads come from one cached page, so the header fields cost one
    // system call per page rather than one each.
    bool fetch(qint64 offset, uchar* out, qint64 length) const
    {
        if (!has(offset, length))
            return false;
        const qint64 start = offset - offset % pageSize;
        if (offset + length > start + pageSize)
            return readFully(offset, out, length);
        if (start != pageStart || page.isEmpty()) {
            page.resize(qsizetype(qMin(pageSize, size - start)));
            if (!readFully(start, page.data(), page.size())) {
                page.clear();
                return false;
            }
            pageStart = start;
        }
        memcpy(out, page.constData() + (offset - start), size_t(length));
        return true;
    }
    bool readFully(qint64 offset, void* out, qint64 length) const
    {
        if (FileDescriptor::readFullyAt(descriptor, out, length, offset) != length) {
            shortRead = true;
            return false;
        }
        // Everything a pass reads, in order, for the comparison of passes.
        seen.addData(QByteArrayView(reinterpret_cast<const char*>(&offset), sizeof offset));
        seen.addData(QByteArrayView(static_cast<const char*>(out), length));
        return true;
    }

public:
    QByteArray digest() const { return seen.result(); }

private:
    int descriptor;
    qint64 size;
    mutable QByteArray page;
    mutable qint64 pageStart = -1;
    mutable bool shortRead = false;
    mutable QCryptographicHash seen{QCryptographicHash::Sha256};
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
template <typename Source>
bool findEntry(const Source& bytes, qint64 directory, std::optional<quint32> id, quint32& offsetToData)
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

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether a file's content can have changed between two looks at it.
bool sameContentState(const FileStatus& a, const FileStatus& b)
{
    return a.size == b.size && sameTime(a.modificationTime, b.modificationTime)
        && sameTime(a.changeTime, b.changeTime);
}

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

// The version block of a PE file, found through its headers and resource
// tree; every offset is checked against the source's size.
template <typename Source>
QByteArray findVersionBlock(const Source& bytes)
{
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
    // A block's own length is 16 bits: nothing past that is ever read.
    return bytes.copy(data, qMin<qint64>(dataSize, maxBlockSize));
}

} // namespace

QByteArray readFromBytes(const QByteArray& file)
{
    return findVersionBlock(Bytes(reinterpret_cast<const uchar*>(file.constData()), file.size()));
}

QByteArray read(const QString& path)
{
    // Read in place with pread, never mapped: the program's own file is
    // rewritten by an update while it runs.
    FileDescriptor file(FileServices::openRegularForReading(path, FileServices::FollowLinks));
    if (!file.isValid())
        return QByteArray();
    const std::optional<FileStatus> before = FileDescriptor::status(file.get());
    if (!before || !before->isRegular() || before->size < 64 || before->size > maxFileSize)
        return QByteArray();
    // Two passes, each reading afresh: a file rewritten in place while it is
    // read (its times need not move, their grain is coarse) can give one
    // pass its old headers and its new tree. Only bytes both passes saw
    // alike are taken.
    const FileBytes first(file.get(), before->size);
    const QByteArray block = findVersionBlock(first);
    const FileBytes second(file.get(), before->size);
    const QByteArray again = findVersionBlock(second);
    const std::optional<FileStatus> after = FileDescriptor::status(file.get());
    if (first.failed() || second.failed() || block != again || first.digest() != second.digest() || !after
        || !sameContentState(*before, *after)) {
        qDebug().noquote() << QStringLiteral("PeVersionResource: \"%1\" changed while it was read; no version.")
                                  .arg(path);
        return QByteArray();
    }
    return block;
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

/*
 * Reads machine and user facts, each through a bounded, non-blocking read of one regular file
 * below rootPath(), or through a system call. A missing, unreadable or malformed source makes a
 * fact empty, nothing or 0 rather than an error. The public parsers take raw bytes, and the
 * readers only feed them file contents. Only installedMemoryBytes keeps state between calls: a
 * mutex-guarded count of online memory blocks, reused while the folder, the block size and
 * MemTotal match those it was counted under. The root override is also guarded by its own mutex.
 */
#include "platform/systemFacts.h"

#include "platform/directoryStream.h"
#include "platform/fileServices.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QMutex>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace SystemFacts {

namespace {

// Guards rootOverride; an empty override means "/".
QMutex rootMutex;
QString rootOverride;

// 64 KiB, ample for os-release, meminfo and the CPU range list; anything beyond the limit is cut
// off, not refused.
constexpr qint64 smallFileLimit = 64 * 1024;
// Upper bound for the buffer that userAccountName doubles on ERANGE, so that the retry loop always
// ends.
constexpr size_t maxPasswdBuffer = 1024 * 1024;

// Undoes the quoting of one os-release value: "..." with \" \\ \$ \` escapes,
// '...' taken literally, or a bare word with backslash escapes.
std::optional<QByteArray> unquote(const QByteArray& raw)
{
    QByteArray out;
    char quote = 0;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw.at(i);
        // Inside single quotes every byte is literal, a backslash included, until the closing
        // quote.
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                out.append(c);
        } else if (c == '\\' && i + 1 < raw.size()) {
            const char next = raw.at(i + 1);
            if (quote == '"' && next != '"' && next != '\\' && next != '$' && next != '`') {
                // A backslash that ends the value fails the length test above, so it falls through
                // to the branches below and is kept as is.
                out.append(c);
            } else {
                out.append(next);
                ++i;
            }
        } else if (quote == '"') {
            if (c == '"')
                quote = 0;
            else
                out.append(c);
        } else if (c == '"' || c == '\'') {
            // A quote may open mid-word and words join as in a shell: a"b c"d gives ab cd.
            quote = c;
        } else if (c == ' ' || c == '\t') {
            return std::nullopt; // an unquoted blank: not an assignment we can read
        } else {
            out.append(c);
        }
    }
    // An unclosed quote rejects the whole value; parseOsRelease then skips the line.
    if (quote != 0)
        return std::nullopt;
    return out;
}

QHash<QString, QString> osRelease()
{
    // The first file that reads wins, even when it parses to nothing; the second is tried only
    // when the first does not read.
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        const std::optional<QByteArray> bytes = readSystemFile(systemPath(QString::fromLatin1(file)), smallFileLimit);
        if (bytes)
            return parseOsRelease(*bytes);
    }
    return {};
}

std::optional<struct utsname> unameFacts()
{
    struct utsname names;
    if (::uname(&names) != 0)
        return std::nullopt;
    return names;
}

} // namespace

void setRootPath(const QString& root)
{
    QMutexLocker locker(&rootMutex);
    rootOverride = root;
}

QString rootPath()
{
    QMutexLocker locker(&rootMutex);
    // Copied under the lock so that a concurrent setRootPath never tears the read.
    return rootOverride.isEmpty() ? QStringLiteral("/") : rootOverride;
}

QString systemPath(const QString& absolutePath)
{
    QString root = rootPath();
    // Trailing slashes are dropped, so the root "/" adds nothing and "/proc/meminfo" stays as is.
    // A fixture root "/tmp/t/" gives "/tmp/t/proc/meminfo"; absolutePath must start with '/'.
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root + absolutePath;
}

namespace {

// The regular file name inside folder (AT_FDCWD: the current folder), up to
// maxBytes. Non-blocking, so that a FIFO put in place of the file cannot stall
// us; anything but a regular file is refused before a read.
std::optional<QByteArray> readRegularFileAt(int folder, const char* name, qint64 maxBytes)
{
    int fd;
    do {
        // An interrupted open is retried. O_NONBLOCK lets a FIFO with no writer open at once, so
        // that the fstat check below can refuse it.
        fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;
    struct stat info;
    // The check is made on the opened descriptor, so it judges exactly what will be read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[8192];
    // Reading stops at maxBytes and the rest is silently dropped; maxBytes 0 yields an empty
    // array, not nothing.
    while (bytes.size() < maxBytes) {
        const size_t want = size_t(qMin<qint64>(qint64(sizeof buffer), maxBytes - bytes.size()));
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        bytes.append(buffer, qsizetype(n));
    }
    ::close(fd);
    return bytes;
}

// "memory" followed by decimal digits only: one block of the memory folder.
bool isMemoryBlockName(const QByteArray& name)
{
    static const QByteArray prefix("memory");
    // "memory" alone, or any name with a non-digit after the prefix, is refused: "memory12"
    // passes, "memoryX" does not.
    if (name.size() <= prefix.size() || !name.startsWith(prefix))
        return false;
    for (qsizetype i = prefix.size(); i < name.size(); ++i) {
        if (name.at(i) < '0' || name.at(i) > '9')
            return false;
    }
    return true;
}

} // namespace

std::optional<QByteArray> readSystemFile(const QString& path, qint64 maxBytes)
{
    // An empty path or a negative limit gives nothing without touching the file system.
    if (path.isEmpty() || maxBytes < 0)
        return std::nullopt;
    return readRegularFileAt(AT_FDCWD, QFile::encodeName(path).constData(), maxBytes);
}

QHash<QString, QString> parseOsRelease(const QByteArray& text)
{
    QHash<QString, QString> values;
    const QList<QByteArray> lines = text.split('\n');
    for (QByteArray line : lines) {
        // Leading blanks are allowed and lines may end in CR, since both are trimmed.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype equals = line.indexOf('=');
        // Lines without '=' or starting with '=' have no key and are skipped.
        if (equals <= 0)
            continue;
        const QByteArray key = line.left(equals);
        bool validKey = true;
        // Keys may hold only upper-case letters, digits and '_'; a key with lower-case letters
        // drops its line.
        for (char c : key)
            validKey = validKey && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
        if (!validKey)
            continue;
        const std::optional<QByteArray> value = unquote(line.mid(equals + 1));
        // A key that occurs again replaces the earlier value, so the last one counts.
        if (value)
            values.insert(QString::fromLatin1(key), QString::fromUtf8(*value));
    }
    return values;
}

QString osCaption()
{
    const QHash<QString, QString> values = osRelease();
    // simplified() collapses inner runs of whitespace and trims, so blank-only values count as
    // missing.
    const QString pretty = values.value(QStringLiteral("PRETTY_NAME")).simplified();
    if (!pretty.isEmpty())
        return pretty;
    const QString name = values.value(QStringLiteral("NAME")).simplified();
    const QString version = values.value(QStringLiteral("VERSION")).simplified();
    if (name.isEmpty())
        return QString();
    // For example NAME="Foo" and VERSION="1 (x)" give "Foo 1 (x)"; without NAME the version alone
    // is never shown.
    return version.isEmpty() ? name : name + QLatin1Char(' ') + version;
}

QString osVersionId()
{
    return osRelease().value(QStringLiteral("VERSION_ID")).simplified();
}

QString kernelName()
{
    // Each accessor calls uname afresh; nothing is kept between calls.
    const std::optional<struct utsname> names = unameFacts();
    return names ? QString::fromUtf8(names->sysname) : QString();
}

QString kernelRelease()
{
    const std::optional<struct utsname> names = unameFacts();
    return names ? QString::fromUtf8(names->release) : QString();
}

QString machine()
{
    const std::optional<struct utsname> names = unameFacts();
    return names ? QString::fromUtf8(names->machine) : QString();
}

bool isSixtyFourBitMachine(const QString& machine)
{
    static const QStringList sixtyFour{
        QStringLiteral("x86_64"),  QStringLiteral("amd64"),   QStringLiteral("aarch64"),
        QStringLiteral("arm64"),   QStringLiteral("ppc64"),   QStringLiteral("ppc64le"),
        QStringLiteral("s390x"),   QStringLiteral("riscv64"), QStringLiteral("mips64"),
        QStringLiteral("sparc64"), QStringLiteral("loongarch64"), QStringLiteral("alpha"),
        QStringLiteral("ia64")};
    // The match is exact and case-sensitive, so names such as "i686" or "armv7l" answer false.
    return sixtyFour.contains(machine);
}

std::optional<quint64> parseMemInfoValue(const QByteArray& text, const QByteArray& key)
{
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        // The first line whose trimmed key equals key decides; later lines with the same key are
        // never looked at.
        if (colon <= 0 || line.left(colon).trimmed() != key)
            continue;
        // Allows a bare number or a number and a unit, e.g. "MemTotal:  16318480 kB" gives
        // 16318480 × 1024 = 16710123520 bytes.
        QList<QByteArray> parts = line.mid(colon + 1).simplified().split(' ');
        if (parts.isEmpty() || parts.size() > 2)
            return std::nullopt;
        bool ok = false;
        const quint64 number = parts.at(0).toULongLong(&ok);
        if (!ok)
            return std::nullopt;
        quint64 factor = 1;
        if (parts.size() == 2) {
            // Units are matched case-insensitively, and each is a power of 1024; an unknown unit
            // rejects the line.
            const QByteArray unit = parts.at(1).toLower();
            if (unit == "kb")
                factor = 1024;
            else if (unit == "mb")
                factor = 1024 * 1024;
            else if (unit == "gb")
                factor = 1024ULL * 1024 * 1024;
            else
                return std::nullopt;
        }
        // Refuses a product that would pass 64 bits instead of letting it wrap.
        if (number > ULLONG_MAX / factor)
            return std::nullopt;
        return number * factor;
    }
    return std::nullopt;
}

std::optional<quint64> totalMemoryBytes()
{
    const std::optional<QByteArray> bytes = readSystemFile(systemPath(QStringLiteral("/proc/meminfo")), smallFileLimit);
    // Each call reads /proc/meminfo again, so the value is current.
    return bytes ? parseMemInfoValue(*bytes, "MemTotal") : std::nullopt;
}

std::optional<quint64> availableMemoryBytes()
{
    const std::optional<QByteArray> bytes = readSystemFile(systemPath(QStringLiteral("/proc/meminfo")), smallFileLimit);
    return bytes ? parseMemInfoValue(*bytes, "MemAvailable") : std::nullopt;
}

std::optional<quint64> parseMemoryBlockSize(const QByteArray& text)
{
    QByteArray digits = text.trimmed();
    if (digits.startsWith("0x") || digits.startsWith("0X"))
        digits = digits.mid(2);
    // At most 16 hex digits, so the shifts below cannot lose bits.
    if (digits.isEmpty() || digits.size() > 16)
        return std::nullopt;
    quint64 value = 0;
    for (const char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        // For example "8000000\n" becomes 0x8000000 = 134217728, i.e. 128 MiB blocks.
        value = (value << 4) | quint64(digit);
    }
    if (value == 0)
        return std::nullopt;
    return value;
}

bool parseMemoryBlockOnline(const QByteArray& onlineFile, const QByteArray& stateFile)
{
    const QByteArray online = onlineFile.trimmed();
    // A non-empty online file decides alone: "0" means offline even if the state file says online.
    if (!online.isEmpty())
        return online == "1";
    return stateFile.trimmed() == "online";
}

namespace {

// The last count of online memory blocks and what it was made under.
struct MemoryBlockCount
{
    QMutex mutex;
    QString folder;
    // The block size, MemTotal and folder the count was made under; together they decide whether
    // it may be reused.
    quint64 blockSize = 0;
    quint64 memTotal = 0;
    // 0 means no count is kept yet, since a count of zero blocks is never stored.
    quint64 online = 0;
};

MemoryBlockCount& lastMemoryBlockCount()
{
    static MemoryBlockCount count;
    return count;
}

} // namespace

std::optional<quint64> installedMemoryBytes()
{
    const QString folder = systemPath(QStringLiteral("/sys/devices/system/memory"));
    const std::optional<QByteArray> sizeText = readSystemFile(folder + QStringLiteral("/block_size_bytes"), 64);
    const std::optional<quint64> blockSize = sizeText ? parseMemoryBlockSize(*sizeText) : std::nullopt;
    if (!blockSize)
        return std::nullopt;
    // Counting reads a file in every block, hundreds of them, and every load
    // of the System section asks. A block going online or offline changes
    // MemTotal too, so a count is reused while the folder, the block size and
    // MemTotal are those it was made under; without MemTotal it is redone.
    const std::optional<quint64> memTotal = totalMemoryBytes();
    MemoryBlockCount& last = lastMemoryBlockCount();
    if (memTotal) {
        QMutexLocker locker(&last.mutex);
        // For example 134217728-byte blocks with 128 online give 17179869184 bytes (16 GiB)
        // without reading the folder again.
        if (last.online > 0 && last.folder == folder && last.blockSize == *blockSize && last.memTotal == *memTotal)
            return *blockSize * last.online;
    }
    // A machine has a block for every 128 MiB or so, hundreds of them: each
    // is read through the folder held open, by a name relative to it.
    DirectoryStream blocks(FileServices::openFolder(QFile::encodeName(folder), FileServices::FollowLinks));
    if (!blocks.isOpen())
        return std::nullopt;
    quint64 online = 0;
    DirectoryStream::Entry entry;
    while (blocks.next(entry)) {
        // Only entries the stream reports as folders and named memory<N> are counted; entries of
        // any other reported type are skipped.
        if (entry.type != DT_DIR || !isMemoryBlockName(entry.name))
            continue;
        const QByteArray onlineFile =
            readRegularFileAt(blocks.descriptor(), QByteArray(entry.name + "/online").constData(), 64)
                .value_or(QByteArray());
        // The state file is read only when the online file is missing or empty, which saves one
        // read per block.
        const QByteArray stateFile =
            onlineFile.trimmed().isEmpty()
                ? readRegularFileAt(blocks.descriptor(), QByteArray(entry.name + "/state").constData(), 64)
                      .value_or(QByteArray())
                : QByteArray();
        if (parseMemoryBlockOnline(onlineFile, stateFile))
            ++online;
    }
    quint64 bytes = 0;
    // No online block, or a product beyond 64 bits, gives nothing rather than a wrong size.
    if (online == 0 || __builtin_mul_overflow(*blockSize, online, &bytes))
        return std::nullopt;
    // A count is stored only with a known MemTotal; without one, the next call counts again.
    if (memTotal) {
        QMutexLocker locker(&last.mutex);
        last.folder = folder;
        last.blockSize = *blockSize;
        last.memTotal = *memTotal;
        last.online = online;
    }
    return bytes;
}

int parseCpuInfoProcessorCount(const QByteArray& text)
{
    int count = 0;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        // Keys are trimmed, so the tab-padded "processor\t: 0" lines count; the value must be an
        // unsigned number.
        if (colon <= 0 || line.left(colon).trimmed() != "processor")
            continue;
        bool ok = false;
        line.mid(colon + 1).trimmed().toUInt(&ok);
        // The count stops growing at INT_MAX instead of overflowing.
        if (ok && count < INT_MAX)
            ++count;
    }
    return count;
}

int parseCpuRangeCount(const QByteArray& text)
{
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return 0;
    qint64 count = 0;
    const QList<QByteArray> ranges = trimmed.split(',');
    for (const QByteArray& range : ranges) {
        // Each comma-separated part is one number or a range. For example "0-3,5,7-8" gives 4 + 1
        // + 2 = 7.
        const QList<QByteArray> ends = range.split('-');
        bool okFirst = false;
        bool okLast = false;
        const uint first = ends.at(0).toUInt(&okFirst);
        const uint last = ends.size() == 2 ? ends.at(1).toUInt(&okLast) : first;
        // A reversed range, a third end or an empty part (as in "0-3,") makes the whole text
        // malformed, so 0.
        if (ends.size() > 2 || !okFirst || (ends.size() == 2 && !okLast) || last < first)
            return 0;
        count += qint64(last) - qint64(first) + 1;
        // The sum is kept in 64 bits, so a huge range is caught here rather than wrapping.
        if (count > INT_MAX)
            return 0;
    }
    return int(count);
}

int processorCount()
{
    const std::optional<QByteArray> cpuInfo =
        readSystemFile(systemPath(QStringLiteral("/proc/cpuinfo")), 4 * 1024 * 1024);
    if (cpuInfo) {
        const int count = parseCpuInfoProcessorCount(*cpuInfo);
        if (count > 0)
            return count;
    }
    // Some architectures list no "processor" entries.
    const std::optional<QByteArray> online =
        readSystemFile(systemPath(QStringLiteral("/sys/devices/system/cpu/online")), smallFileLimit);
    // 0 when neither source reads or parses, matching the "unknown" of the declaration.
    return online ? parseCpuRangeCount(*online) : 0;
}

QString hostName()
{
    // HOST_NAME_MAX is 64 here; a larger buffer costs nothing and is always
    // terminated by hand.
    char buffer[256] = {};
    // The buffer starts zeroed and its last byte is never handed to the call, so the name always
    // ends inside it even if truncated.
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return QString();
    buffer[sizeof buffer - 1] = '\0';
    return QString::fromUtf8(buffer);
}

QString userAccountName()
{
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may answer -1 (no limit known); 1024 bytes is then the starting size.
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 1024);
    while (true) {
        struct passwd entry;
        struct passwd* found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // A buffer too small is doubled, 1024, 2048, … up to 1 MiB; at that size a further ERANGE
        // gives up with an empty name.
        if (error == ERANGE && buffer.size() < maxPasswdBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // Any other error, or no entry for the user id, gives an empty name.
        if (error == 0 && found && found->pw_name)
            return QString::fromLocal8Bit(found->pw_name);
        return QString();
    }
}

} // namespace SystemFacts

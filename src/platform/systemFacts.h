#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// Facts about this machine and its user, read from the files the kernel and
// the distribution keep (/etc/os-release, /proc/meminfo, /proc/cpuinfo, /sys)
// and from a few system calls. Every reader is bounded and opens nothing but
// regular files, so a missing or odd file (as in a container) only makes the
// fact unknown. Parsers take the file's bytes so that they can be fed
// anything.
namespace SystemFacts {

// The folder the system files are read below, "/" unless a test has set
// another (a fixture tree with etc/, proc/ and sys/). Empty restores "/".
void setRootPath(const QString& root);
QString rootPath();
// rootPath() joined with an absolute system path such as "/proc/meminfo".
QString systemPath(const QString& absolutePath);

// At most maxBytes of a regular file; nothing for a FIFO, device, folder or
// a file that does not open. Never blocks on the open.
std::optional<QByteArray> readSystemFile(const QString& path, qint64 maxBytes = 1024 * 1024);

// KEY=value lines of an os-release file with its shell-style quoting and
// escapes undone; comments and malformed lines are skipped.
QHash<QString, QString> parseOsRelease(const QByteArray& text);
// The distribution's own name of itself: PRETTY_NAME, else NAME and VERSION,
// from /etc/os-release or /usr/lib/os-release. Empty when neither says.
QString osCaption();
// VERSION_ID of the same file, empty when it has none.
QString osVersionId();

// uname: kernel name ("Linux"), release and machine ("x86_64"); empty when
// the call fails.
QString kernelName();
QString kernelRelease();
QString machine();
// Whether a machine name of uname is a 64-bit architecture.
bool isSixtyFourBitMachine(const QString& machine);

// A "Key: value kB" line of /proc/meminfo in bytes.
std::optional<quint64> parseMemInfoValue(const QByteArray& text, const QByteArray& key);
std::optional<quint64> totalMemoryBytes();     // MemTotal
std::optional<quint64> availableMemoryBytes(); // MemAvailable

// Installed memory as the memory-hotplug folder /sys/devices/system/memory
// counts it: block_size_bytes (hexadecimal) times the memory<N> blocks that
// are online. MemTotal leaves out what the firmware and the kernel keep, so
// it reads less than what is installed. Nothing when the folder, its block
// size or an online block is missing. The count is kept while MemTotal
// stays as it was (memory going online or offline changes it).
std::optional<quint64> installedMemoryBytes();
// block_size_bytes: hexadecimal digits with an optional "0x", one line;
// nothing for zero or anything else.
std::optional<quint64> parseMemoryBlockSize(const QByteArray& text);
// Whether a block is online by its "online" file ("1") or, without one, its
// "state" file ("online"); pass an empty array for a file that is missing.
bool parseMemoryBlockOnline(const QByteArray& onlineFile, const QByteArray& stateFile);

// The number of "processor" entries of /proc/cpuinfo text, 0 when it lists
// none; falls back to the ranges of /sys/devices/system/cpu/online.
int parseCpuInfoProcessorCount(const QByteArray& text);
// "0-3,5,7-8" as in /sys/devices/system/cpu/online; 0 when malformed.
int parseCpuRangeCount(const QByteArray& text);
int processorCount(); // 0 when unknown

// gethostname, whole however long it is; empty when it fails.
QString hostName();
// The account name of the process's real user (getpwuid_r), whole however
// long it is; empty when the account database has no entry.
QString userAccountName();

} // namespace SystemFacts

#pragma once

#include <QByteArray>
#include <QSharedPointer>
#include <QString>

#include <cstdio>

// One C run-time file descriptor with exact reads and writes, cursor moves, a
// cached size and string readers. Every failure is logged with the path and
// errno and reported as false (or -1). One thread at a time.
class FileHandle
{
public:
    static constexpr int defaultBufferSize = 1 << 20;

    // Opens at once (flags -1: the read flags); with createFirst the file is
    // first created or truncated to nothing and opened only when that worked.
    explicit FileHandle(const QString& path, int flags = -1, bool createFirst = false);
    // Adopts an open descriptor.
    FileHandle(int descriptor, const QString& path, int flags);
    FileHandle();
    virtual ~FileHandle();

    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    static QSharedPointer<FileHandle> openShared(const QString& path);
    static QSharedPointer<FileHandle> openSharedReadWrite(const QString& path);

    virtual bool open(const QString& path, int flags = -1);
    virtual bool close();
    virtual qint64 pos();
    // Both read exactly count bytes or fail; the first also logs how many
    // bytes it got.
    virtual bool read(void* buffer, qint64 count);
    virtual bool read(char* buffer, qint64 count);
    virtual bool seekToBegin();
    virtual bool seekToEnd();
    virtual bool seek(qint64 offset, bool relative = false);
    virtual bool write(const void* data, qint64 count);
    virtual bool write(const char* data, qint64 count);

    bool isValid() const;
    bool isOpen() const { return descriptorValue >= 0; }
    bool isClosed() const { return descriptorValue < 0; }
    int descriptor() const { return descriptorValue; }
    QString path() const { return filePath; }
    // The file size, measured once and cached until the next write or open;
    // -1 when closed before any measurement or when it cannot be measured.
    qint64 size();
    bool atEnd();
    bool isEmpty();
    bool ensureOpen();
    void setPath(const QString& path);
    void adopt(int descriptor, const QString& path, int flags);

    // length bytes as UTF-8; length -1 reads up to a zero byte or the end
    // and leaves the cursor just after the zero byte.
    bool readString(QString& text, qint64 length, int bufferSize = defaultBufferSize);
    // A big-endian length of 1, 2 or 4 bytes, then that many bytes of UTF-8.
    bool readLengthPrefixedString(QString& text, int prefixWidth);
    // Up to LF, CR or CR LF (not included); the cursor stands after the line
    // end. A maximum length above 0 bounds the bytes scanned. Returns the bytes
    // consumed including the line end, -1 on failure.
    int readLine(QString& text, qint64 maximumLength, int bufferSize = defaultBufferSize);
    QString readLine(qint64 maximumLength = 0);
    QString readLine(qint64 maximumLength, int bufferSize);
    // Latin-1 characters up to a zero byte or the end.
    QString readCString();
    bool readByte(char& byte);
    bool readInt32BigEndian(qint32& number);

    bool write(const QByteArray& bytes);
    bool writeByte(char byte);
    bool writeByte(unsigned char byte);
    bool writeInt32BigEndian(qint32 number);

    void log(const QString& text) const;

private:
    qint64 remaining();
    void logErrno(const QString& text, int code) const;

    int openFlags = -1;
    int descriptorValue = -1;
    QString filePath;
    qint64 cachedSize = -1;
};

// A C stdio stream opened through FileDirTools::fopen.
class FileStream
{
public:
    FileStream(const QString& path, const QString& mode);
    FileStream();
    ~FileStream();

    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    static QSharedPointer<FileStream> openShared(const QString& path);

    bool close();
    bool reopen(const QString& path, const QString& mode);
    FILE* file() const { return stream; }
    bool isOpen() const { return stream != nullptr; }
    bool isClosed() const { return stream == nullptr; }
    bool atEnd() const;
    QString path() const { return filePath; }
    void log(const QString& text) const;

private:
    void openStream(const QString& mode);

    QString filePath;
    FILE* stream = nullptr;
};

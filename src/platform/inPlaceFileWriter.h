#pragma once

#include "platform/fileStatus.h"

#include <QByteArray>
#include <QString>

#include <ctime>

class FileReplacement;

// Writes an existing regular file itself, for the copies where replacing it
// would change what the file is: another user's file would become this
// process's, a file with other hard links would part from them, or the
// folder takes no new file. The file keeps its owner, mode and links.
//
// What it guarantees, and what it does not: room for the expected size is
// set aside before the first byte changes, so a disk too full for the new
// content leaves the file as it was; commit() cuts the file at the end of
// what was written, then sets the times given. Readers may see a part, and a
// failure or kill after the first write leaves one (a mix of old and new
// bytes): where the old file must stay whole, or must not be written at all
// (FileReplacement::NoReplace), this is no choice. Only a
// regular file that is there is written: none fails with ENOENT, a link at
// the name with ELOOP, a folder with EISDIR, anything else with EINVAL; a
// file replaced between the look and the open with EAGAIN.
class InPlaceFileWriter
{
public:
    explicit InPlaceFileWriter(const QString& destination);
    // The destination as the entry name of a folder the caller holds open;
    // the object keeps its own duplicate. destination names it in messages.
    InPlaceFileWriter(int folderDescriptor, const QByteArray& entryName, const QString& destination);
    ~InPlaceFileWriter();
    InPlaceFileWriter(const InPlaceFileWriter&) = delete;
    InPlaceFileWriter& operator=(const InPlaceFileWriter&) = delete;

    // Opens the file for writing from its start, not emptied, with room for
    // expectedSize bytes set aside; false with errno (ENOSPC, EDQUOT).
    bool open(qint64 expectedSize = 0);
    // The output of a copy over the destination: this writer where replacing
    // would change the file or the folder takes no new file, else the
    // replacement (made for the same destination). True when one of them is
    // open; false with the replacement's errno where neither could be.
    bool openForCopy(FileReplacement& replacement, qint64 expectedSize);
    bool isOpen() const { return descriptorValue >= 0; }
    int descriptor() const { return descriptorValue; }
    QString destination() const { return destinationPath; }

    // All the bytes at the current position, or false with errno.
    bool write(const char* data, qint64 count);
    // The access and modification times the file gets at commit(), after
    // the cut that would set them (where this process may set them: the
    // owner's, or root's).
    void setTimesAtCommit(const timespec& access, const timespec& modification);
    // Cuts the file at the current position, the end of what was written,
    // and closes it; with sync it is on the disk when this returns.
    bool commit(bool sync = false);
    // Closes the file; what was written stays.
    void discard();

private:
    bool openFolder();

    QString destinationPath;
    QByteArray name;
    int folder = -1;
    bool folderGiven = false;
    int descriptorValue = -1;
    bool timesGiven = false;
    timespec times[2]{};
};

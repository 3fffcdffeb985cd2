#pragma once

#include "platform/fileStatus.h"

#include <QtGlobal>

// Which file a path really names: the file index in two halves and the
// volume it lives on. All zeros means "not known".
struct FileIdentity
{
    quint32 indexHigh = 0;
    quint32 indexLow = 0;
    quint32 volumeSerial = 0;

    // The identity of the file that key (device and inode, from
    // FileServices::key or FileDescriptor::key) names; the only place that
    // turns one into the other.
    static FileIdentity fromKey(const FileKey& key)
    {
        FileIdentity identity;
        if (key.isNull())
            return identity;
        identity.indexHigh = quint32(key.inode >> 32);
        identity.indexLow = quint32(key.inode & 0xFFFFFFFFu);
        identity.volumeSerial = quint32((key.device ^ (key.device >> 32)) & 0xFFFFFFFFu);
        return identity;
    }

    bool isNull() const { return indexHigh == 0 && indexLow == 0 && volumeSerial == 0; }
    friend bool operator==(const FileIdentity& a, const FileIdentity& b)
    {
        return a.indexHigh == b.indexHigh && a.indexLow == b.indexLow && a.volumeSerial == b.volumeSerial;
    }
    friend bool operator!=(const FileIdentity& a, const FileIdentity& b) { return !(a == b); }
};

#pragma once

#include <QtGlobal>

// Which file a path really names: the file index in two halves and the
// volume it lives on. All zeros means "not known".
struct FileIdentity
{
    quint32 indexHigh = 0;
    quint32 indexLow = 0;
    quint32 volumeSerial = 0;

    bool isNull() const { return indexHigh == 0 && indexLow == 0 && volumeSerial == 0; }
    friend bool operator==(const FileIdentity& a, const FileIdentity& b)
    {
        return a.indexHigh == b.indexHigh && a.indexLow == b.indexLow && a.volumeSerial == b.volumeSerial;
    }
    friend bool operator!=(const FileIdentity& a, const FileIdentity& b) { return !(a == b); }
};

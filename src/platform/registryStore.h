#pragma once

#include "platform/registryTree.h"

#include <QByteArray>
#include <QString>

#include <functional>

// The JSON file behind the registry:
//   QStandardPaths::GenericDataLocation + "/korvanta-registry.json"
// Shape:
//   { "format": 1,
//     "hives": { "HKEY_CURRENT_USER": <key>, "HKEY_LOCAL_MACHINE": <key>, "HKEY_USERS": <key> } }
//   <key> = { "values": { "<name>": { "type": "REG_SZ", "data": "text" }, ... },
//             "subkeys": { "<name>": <key>, ... } }     (both members optional)
// Data is a string for REG_SZ and REG_EXPAND_SZ, an array of strings for
// REG_MULTI_SZ and a number from 0 to 4294967295 for REG_DWORD; data of other
// types is kept as written. The default value of a key has the empty name.
// HKEY_USERS\<the user's SID> is written under HKEY_CURRENT_USER only; a file
// that has keys there too is read as one tree.
//
// Only a regular file (or a symbolic link to one) of at most 64 MiB is read;
// anything else, and a file that cannot be read, leaves the registry empty
// and refuses every change rather than overwrite it. A file that is not
// understood in every part (bad JSON, an unknown or repeated member, a name
// used twice, data of the wrong shape) is renamed aside (".corrupt", numbered
// when taken) and the registry starts empty; when it cannot be set aside the
// registry is empty and refuses changes. Each such problem is reported once
// on the debug output.
//
// Changes are made under a lock file beside the store
// ("korvanta-registry.json.lock") held from reading to writing, so that two
// processes lose no update. The parsed tree is kept while the file's device,
// inode, size and times stay the same; a file changed within the last few
// seconds is also compared by content, since a time stamp is coarse.
class RegistryStore
{
public:
    RegistryStore() = delete;

    static QString filePath();

    // Runs reader on the current contents under the process-wide lock.
    // writable tells whether changes could be saved.
    static void read(const std::function<void(const RegistryTree& tree, bool writable)>& reader);
    // Runs writer on a copy of the current contents with the store locked
    // and saves it when it returns true. False when the writer declined, the
    // store refuses changes, another process kept the store locked for the
    // whole lock wait, or saving failed.
    static bool modify(const std::function<bool(RegistryTree& tree)>& writer);

    // How long a change waits for another process's lock (5 seconds unless
    // set); tests shorten it.
    static void setLockWait(int milliseconds);

    // Parsing and writing of the file format, without touching the disk.
    static bool parse(const QByteArray& json, RegistryTree& tree, QString* error);
    static QByteArray serialize(const RegistryTree& tree);
};

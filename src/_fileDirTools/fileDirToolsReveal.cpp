#include "_fileDirTools/fileDirTools.h"

#include "platform/fileManager.h"

namespace {

QString withoutFilePrefix(const QString& path)
{
    static const QString prefix = QStringLiteral("file://");
    return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
}

} // namespace

void FileDirTools::revealInExplorer(const QString& path)
{
    const QString local = withoutFilePrefix(path);
    if (local.isEmpty())
        return;
    FileManager::showItem(local);
}

void FileDirTools::revealInExplorerUnchecked(const QString& path)
{
    FileManager::showItem(withoutFilePrefix(path));
}

#pragma once

#include "testSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

namespace TestSupport {

// A folder put first on PATH that holds an xdg-open of the test's own, so
// that the desktop's opener does what each case needs and nothing real is
// launched. The stub writes its arguments to "record" and then does what mode
// says: "takes", "nothing takes it", "crashes", "stays open". With an empty
// mode PATH is that folder alone, with no opener in it. PATH is restored
// when the object goes.
class StubOpener
{
public:
    explicit StubOpener(const QString& mode)
        : folder(TestSupport::Sandbox::root() + QStringLiteral("/opener-") + mode)
        , savedPath(qgetenv("PATH"))
    {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        if (!mode.isEmpty()) {
            QFile stub(folder + QStringLiteral("/xdg-open"));
            if (stub.open(QIODevice::WriteOnly)) {
                stub.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/record\"\n");
                if (mode == QLatin1String("takes"))
                    stub.write("exit 0\n");
                else if (mode == QLatin1String("nothing takes it"))
                    stub.write("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
                else if (mode == QLatin1String("crashes"))
                    stub.write("kill -SEGV $$\n");
                else if (mode == QLatin1String("stays open"))
                    stub.write("exec sleep 20\n");
                stub.close();
                stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            }
        }
        qputenv("PATH", QFile::encodeName(folder) + ':' + savedPath);
        if (mode.isEmpty())
            qputenv("PATH", QFile::encodeName(folder));
    }
    ~StubOpener() { qputenv("PATH", savedPath); }
    QStringList arguments() const
    {
        QFile record(folder + QStringLiteral("/record"));
        if (!record.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(record.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString folder;
    QByteArray savedPath;
};


} // namespace TestSupport

#pragma once
// The process the settings harnesses run in, made as the program makes its
// own: a sandbox for HOME and the XDG folders (the replay driver makes one; a
// real fuzzer run makes its own), a GUI application, so that stored images,
// cursors and icons are decoded as there, and the container types the
// desktop application stores by name known, so that their streams are
// really decoded. Debug lines are dropped. Header only.
#include "testSupport.h"

#include <QCoreApplication>
#include <QDate>
#include <QGuiApplication>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QSet>
#include <QStringList>
#include <QTime>
#include <QVariant>

#include <memory>
#include <utility>

namespace SettingsFuzzing {

inline void quiet(QtMsgType, const QMessageLogContext&, const QString&)
{
}

inline void prepareProcess()
{
    static std::unique_ptr<TestSupport::Sandbox> own;
    if (TestSupport::Sandbox::root().isEmpty())
        own = std::make_unique<TestSupport::Sandbox>();
    qInstallMessageHandler(quiet);
    // Images, cursors and icons among stored values are decoded only where
    // a GUI application exists, as in the program.
    static int argc = 1;
    static char program[] = "fuzz";
    static char* argv[] = {program, nullptr};
    if (!QCoreApplication::instance()) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        new QGuiApplication(argc, argv);
    }
    // QSettings decodes a type stored by name only once the process knows
    // it; these are known here so that their streams are really decoded.
    QMetaType::fromType<QList<int>>().id();
    QMetaType::fromType<QList<double>>().id();
    QMetaType::fromType<QList<QPoint>>().id();
    QMetaType::fromType<QList<QStringList>>().id();
    QMetaType::fromType<QList<QVariantMap>>().id();
    QMetaType::fromType<QList<QList<QList<int>>>>().id();
    QMetaType::fromType<QList<std::pair<int, int>>>().id();
    QMetaType::fromType<QSet<int>>().id();
    QMetaType::fromType<QMap<QString, int>>().id();
    QMetaType::fromType<QMap<QString, QByteArray>>().id();
    QMetaType::fromType<QMap<QDate, QTime>>().id();
    QMetaType::fromType<QMultiMap<QString, int>>().id();
    QMetaType::fromType<QHash<QString, int>>().id();
    QMetaType::fromType<QHash<int, QMap<QString, std::pair<QString, double>>>>().id();
    QMetaType::fromType<std::pair<int, QString>>().id();
}

} // namespace SettingsFuzzing

#pragma once

#include <QByteArray>
#include "testSupport.h"

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryFile>

namespace TestSupport {

// Real QScreen objects with chosen sizes, ratios and DPI: the offscreen
// platform reads its screens from a JSON file ("screens": [{"name", "x", "y",
// "width", "height" in device pixels, "logicalDpi", "logicalBaseDpi", "dpr"}]).
// The platform is fixed when the application starts, so the test function
// runs again in a child process of this executable that starts with them.
//
// Usage inside a test function:
//     if (!TestSupport::inConfiguredScreensChild()) {
//         QString output;
//         QCOMPARE(TestSupport::runWithScreens(json, "thisFunction", &output), 0);  // output on failure
//         return;
//     }
//     ... checks against QGuiApplication::screens() ...
inline bool inConfiguredScreensChild()
{
    return isTestChild();
}

// Exit code of the child running testFunction (-1 when it could not run);
// its whole output goes to output.
inline int runWithScreens(const QByteArray& json, const QString& testFunction, QString* output)
{
    QTemporaryFile config;
    if (!config.open() || config.write(json) != json.size() || !config.flush()) {
        *output = QStringLiteral("cannot write the screen configuration");
        return -1;
    }
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config.fileName());
    return runTestInChild(testFunction, environment, output);
}

} // namespace TestSupport

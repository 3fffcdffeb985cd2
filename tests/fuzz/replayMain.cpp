// Runs a libFuzzer harness over every file of its corpus folders, so that the
// ordinary test build replays what fuzzing found. Usage: <harness> <folder|file>...
#include "testSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int replayFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    // A copy of exactly the input's size, so that ASan sees any overread.
    QByteArray exact(bytes.constData(), bytes.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(exact.constData()), size_t(exact.size()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    TestSupport::Sandbox sandbox;
    int inputs = 0;
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        const QString given = QString::fromLocal8Bit(argv[i]);
        if (QFileInfo(given).isFile()) {
            failures += replayFile(given);
            ++inputs;
            continue;
        }
        QDirIterator it(given, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            failures += replayFile(it.next());
            ++inputs;
        }
    }
    std::printf("replayed %d inputs\n", inputs);
    if (inputs == 0) {
        std::fprintf(stderr, "no corpus input found\n");
        return 1;
    }
    return failures == 0 ? 0 : 1;
}

#include "fuzz/FuzzEnvironment.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

namespace blobview::fuzz {

namespace {

// Readers warn about every damaged file; under fuzzing that is noise. Fatal messages still
// abort, which the fuzzer reports as a crash.
void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "Qt fatal: %s\n", qPrintable(message));
        std::abort();
    }
}

} // namespace

void initialiseQt(int* argc, char*** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietHandler);
    // Lives for the whole run: the fuzzer never returns to main.
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
}

} // namespace blobview::fuzz

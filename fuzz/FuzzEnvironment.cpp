#include "fuzz/FuzzEnvironment.h"

#include "core/Errors.h"
#include "picture/PictureField.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

namespace blobview::fuzz {

// Readers warn about every damaged file; under fuzzing that is noise. Fatal messages still
// abort, which the fuzzer reports as a crash.
static void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "Qt fatal: %s\n", qPrintable(message));
        std::abort();
    }
}

TLoadedField loadField(const std::uint8_t* data, std::size_t size) {
    TLoadedField loaded;
    loaded.field = std::make_shared<const TPictureBytes>(data, data + size);
    try {
        loaded.picture = loadPictureField(loaded.field, QSize(639, 480));
    } catch (const EInvalidGraphic&) {
        // a header named the format and its data did not decode: the user is told
    }
    return loaded;
}

} // namespace blobview::fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(blobview::fuzz::quietHandler);
    // Lives for the whole run: the fuzzer never returns to main.
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
    return 0;
}

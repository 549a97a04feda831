#include "app/DisplayWatch.h"

#include "app/PrintedName.h"

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace blobview {

namespace {

// The watch in force. Its handler stays installed afterwards (the application puts its own in
// front of it) and then only passes messages on.
struct Watch {
    std::mutex mutex;
    bool on = false;
    std::string program;
    int status = 0;
    QtMessageHandler next = nullptr;
} watch;

// The toolkit reports a platform it could not start as a fatal message and aborts right after.
void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        const std::lock_guard lock(watch.mutex);
        if (watch.on && type == QtFatalMsg) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", noDisplayMessage(watch.program).c_str());
            std::fflush(stderr);
            std::_Exit(watch.status); // inside the toolkit's start: nothing to tidy up
        }
    }
    if (watch.next)
        watch.next(type, context, message);
}

std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::string noDisplayMessage(const std::string& program) {
    const std::string line = program + ": cannot open the display";
    const std::string_view platform = environment("QT_QPA_PLATFORM");
    if (!platform.empty() && !platform.starts_with("xcb"))
        return line + " (platform " + printedName(platform) + ")";
    const std::string_view display = environment("DISPLAY");
    if (display.empty())
        return line + " (DISPLAY is not set)";
    return line + " " + printedName(display);
}

TDisplayWatch::TDisplayWatch(std::string program, int status) {
    const QtMessageHandler previous = qInstallMessageHandler(watchMessages);
    const std::lock_guard lock(watch.mutex);
    if (previous != watchMessages)
        watch.next = previous;
    watch.program = std::move(program);
    watch.status = status;
    watch.on = true;
}

TDisplayWatch::~TDisplayWatch() {
    const std::lock_guard lock(watch.mutex);
    watch.on = false;
}

} // namespace blobview

/*
 * The command line program that adds pictures to an image database or writes the sample one. Help,
 * version and usage errors are answered before the application object is made; the other actions
 * run while it exists. The exit status is 0 for success, 1 when the work failed and 2 when the
 * command line was wrong.
 */
#include "core/Errors.h"
#include "tools/import/CommandLine.h"
#include "tools/import/Importer.h"
#include "tools/import/SampleDatabase.h"

#include <QGuiApplication>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace blobview;

namespace {

constexpr int kFailed = 1;
constexpr int kUsageError = 2;

int run(const TImportCommand& command) {
    if (command.action == TImportCommand::Action::Sample) {
        writeSampleDatabase(command.database);
        std::printf("blobview-import: wrote the sample image database %s\n",
                    command.database.c_str());
        return 0;
    }
    const int failed = importPictures(command.database, command.files, command.withHeader);
    if (failed > 0) {
        std::fprintf(stderr, "blobview-import: %d of %zu files cannot be added; %s is unchanged\n",
                     failed, command.files.size(), command.database.c_str());
        return kFailed;
    }
    std::printf("blobview-import: added %zu pictures to %s\n", command.files.size(),
                command.database.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string program = "blobview-import";
    // The program name is skipped, unless argc is 0 and there is none.
    const TImportCommand command =
        parseImportCommand(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (command.action) {
    case TImportCommand::Action::Help:
        std::fputs(importUsage(program).c_str(), stdout);
        return 0;
    case TImportCommand::Action::Version:
        std::printf("%s %s\n", program.c_str(), BLOBVIEW_VERSION);
        return 0;
    case TImportCommand::Action::Error:
        // As blobview and blobview-export answer one: the error, then the usage.
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(), command.error.c_str(),
                     importUsage(program).c_str());
        return kUsageError;
    default:
        break;
    }

    // Qt's image plugins need an application object; drawing the sample's captions needs
    // fonts, so a GUI one, on a platform that opens no display.
    int qtArgc = 1;
    // Qt keeps references to the count and the array, so both are declared before the application
    // and outlive it. Only the program name is passed on, so Qt does not take options from the
    // command line.
    char* qtArgv[] = {argv[0], nullptr};
    std::unique_ptr<QCoreApplication> application;
    if (command.action == TImportCommand::Action::Sample) {
        // Has to be set before the application is constructed, which picks its platform then; one
        // the user has chosen stays.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QGuiApplication>(qtArgc, qtArgv);
    } else {
        application = std::make_unique<QCoreApplication>(qtArgc, qtArgv);
    }
    try {
        return run(command);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), e.message().c_str());
        return kFailed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
        return kFailed;
    }
}

#include "app/Application.h"
#include "app/Classes.h"
#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "core/DefinitionReader.h"
#include "core/ErrorGuard.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace blobview;

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::string program = "blobview";
    // --help and --version answer without a display.
    TCommandLine early = parseCommandLine(arguments);
    if (early.action == TCommandLine::Action::Help) {
        std::fputs(usageText(program).c_str(), stdout);
        return 0;
    }
    if (early.action == TCommandLine::Action::Version) {
        std::printf("%s %s\n", program.c_str(), BLOBVIEW_VERSION);
        return 0;
    }

    TApplication application(argc, argv);
    Application = &application;
    setErrorHandler([](std::exception_ptr e) { Application->handleException(e); });
    RequireDerivedFormResource = true;
    try {
        application.initialize();
        // The toolkit has taken its own options out of argv by now.
        TCommandLine commandLine =
            parseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
        if (commandLine.action == TCommandLine::Action::Error) {
            std::fprintf(stderr, "%s: %s\n%s", program.c_str(), commandLine.error.c_str(),
                         usageText(program).c_str());
            return 2;
        }
        if (commandLine.database) {
            TValue path;
            path.type = TValue::Type::String;
            path.text = *commandLine.database;
            application.setOverrides({{"SQLite3Connection1.DatabaseName", path}});
        }
        registerClasses(application.registry());
        application.createForm(Form1);
    } catch (...) {
        // A start-up error: the half-built window is gone already. OK ends with 217; Cancel
        // ends inside the report with 0.
        application.handleException(std::current_exception());
        return 217;
    }
    application.run();
    return 0;
}

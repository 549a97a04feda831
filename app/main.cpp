#include "app/Main.h"

#include "app/Application.h"
#include "app/Classes.h"
#include "app/CommandLine.h"
#include "core/DefinitionReader.h"
#include "core/ErrorGuard.h"
#include "store/DatabasePath.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace blobview;

int main(int argc, char** argv) {
    const std::string program = "blobview";
    // blobview's own arguments, read before the toolkit exists: --help, --version and usage
    // errors need no display.
    TCommandLine commandLine =
        parseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (commandLine.action) {
    case TCommandLine::Action::Help:
        std::fputs(usageText(program).c_str(), stdout);
        return 0;
    case TCommandLine::Action::Version:
        std::printf("%s %s\n", program.c_str(), BLOBVIEW_VERSION);
        return 0;
    case TCommandLine::Action::Error:
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(), commandLine.error.c_str(),
                     usageText(program).c_str());
        return 2;
    case TCommandLine::Action::Run:
        break;
    }

    // The toolkit sees the program name only, so none of its own options (-reverse,
    // -qwindowtitle, ...) can change the window.
    int toolkitArgc = argc > 0 ? 1 : 0;
    char* toolkitArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    TApplication application(toolkitArgc, toolkitArgv);
    Application = &application;
    setErrorHandler([](std::exception_ptr e) { Application->handleException(e); });
    RequireDerivedFormResource = true;
    try {
        application.initialize();
        if (commandLine.database) {
            TValue path;
            path.type = TValue::Type::String;
            path.text = literalDatabaseName(*commandLine.database); // used as named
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

#include "app/Application.h"
#include "app/Classes.h"
#include "app/CommandLine.h"
#include "app/DatabaseSurvey.h"
#include "app/DisplayWatch.h"
#include "app/MainWindow.h"
#include "app/OpenDatabase.h"
#include "app/PasswordDialog.h"
#include "app/PictureSource.h"
#include "app/PrintedName.h"
#include "app/UserSettings.h"
#include "core/DefinitionReader.h"
#include "core/ErrorGuard.h"
#include "core/Errors.h"
#include "core/Text.h"
#include "picture/DetachableDecode.h"
#include "store/DatabasePath.h"
#include "store/PgClasses.h"
#include "store/PgConnectionString.h"
#include "view/DBImage.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace blobview;

namespace {

const std::string program = "blobview";

// The exit status after OK in the dialog of a start-up error, and without a display.
constexpr int kStartupErrorStatus = 217;

// Values of a --list sample and of the hint after a start-up error.
constexpr std::size_t kListSampleRows = 2000;
constexpr std::size_t kHintSampleRows = 200;

/// The stored DatabaseName of the window definition, as a path of this system.
std::string storedDatabasePath() {
    if (const auto name = definedSetting("SQLite3Connection1", "DatabaseName"))
        return resolveDatabasePath(name->asString(), systemTempFolder());
    throw EResNotFound("Resource TFORM1 holds no DatabaseName");
}

/// The file the viewer opens and the name to show for it.
std::string databasePath(const TCommandLine& commandLine) {
    return commandLine.database ? *commandLine.database : storedDatabasePath();
}

int listPictures(const TCommandLine& commandLine) {
    if (commandLine.server) {
        try {
            const TDatabaseSurvey survey = surveyServer(*commandLine.server, kListSampleRows);
            std::fputs(
                surveyReport(survey, printedConnection(*commandLine.server), commandLine.server)
                    .c_str(),
                stdout);
            return 0;
        } catch (const Exception& e) {
            std::fprintf(stderr, "%s: %s: %s\n", program.c_str(),
                         printedConnection(*commandLine.server).c_str(), e.message().c_str());
            return 1;
        }
    }
    std::string path;
    try {
        path = databasePath(commandLine);
        const TDatabaseSurvey survey = surveyDatabase(path, kListSampleRows);
        std::fputs(surveyReport(survey, path, commandLine.database).c_str(), stdout);
        return 0;
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), printedName(path).c_str(),
                     e.message().c_str());
        return 1;
    }
}

/// Where the pictures of a database without tblImageData are; empty when it has that table
/// or cannot be read.
std::string missingTableNote(const TCommandLine& commandLine) {
    if (!commandLine.database || commandLine.table || commandLine.server)
        return {};
    try {
        const TDatabaseSurvey survey = surveyDatabase(*commandLine.database, kHintSampleRows);
        for (const TCatalogTable& table : survey.tables)
            if (sameText(table.name, "tblImageData"))
                return {};
        return missingTableHint(survey, *commandLine.database, commandLine.database);
    } catch (const Exception&) {
        return {};
    }
}

} // namespace

int main(int argc, char** argv) {
    // blobview's own arguments, read before the toolkit exists: --help, --version, --list and
    // usage errors need no display.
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
    case TCommandLine::Action::List:
        return listPictures(commandLine);
    case TCommandLine::Action::Run:
        break;
    }

    // Outlives the window, which keeps the user's choices in it.
    TUserSettings settings = commandLine.settings ? TUserSettings::open() : TUserSettings::none();

    // The toolkit sees the program name only, so none of its own options (-reverse,
    // -qwindowtitle, ...) can change the window.
    int toolkitArgc = argc > 0 ? 1 : 0;
    char* toolkitArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    TApplication application(toolkitArgc, toolkitArgv);
    Application = &application;
    setErrorHandler([](std::exception_ptr e) { Application->handleException(e); });
    RequireDerivedFormResource = true;
    try {
        {
            const TDisplayWatch noDisplay(program, kStartupErrorStatus);
            application.initialize(); // the toolkit opens the display
        }
        // SQLite would create a missing file (an empty database, through a dangling link its
        // target): that stays for the default database, a mistyped name is an error.
        if (commandLine.database && !commandLine.server) {
            requireExistingFile(*commandLine.database);
            // Without the table asked for, the pictures found elsewhere in it.
            TPictureSource source{*commandLine.database, commandLine.table, commandLine.column};
            if (locatePictures(source, nullptr) && source.table) {
                commandLine.table = source.table;
                commandLine.column = source.column;
            }
        }
        // --table alone shows the column the table's layout suggests.
        std::optional<std::string> pictureColumn;
        if (commandLine.table && !commandLine.column)
            pictureColumn = commandLine.server
                                ? serverPictureColumn(*commandLine.server, *commandLine.table)
                                : tablePictureColumn(databasePath(commandLine), *commandLine.table);
        application.setOverrides(settingOverrides(commandLine, pictureColumn));
        registerClasses(application.registry());
        if (commandLine.server) {
            // The same window over the server's connection, transaction and record set.
            registerServerClasses(application.registry(), askServerPassword);
            TClassOverrides classes;
            for (const auto& [component, className] : kServerComponents)
                classes.emplace_back(component, className);
            application.setClassOverrides(std::move(classes));
        }
        application.createForm(Form1);
        if (commandLine.pictureMemory) {
            Form1->pictureBudget().setLimit(*commandLine.pictureMemory << 20);
            Form1->pictureBudget().makeRoom();
        }
        if (Form1->DBImage1)
            settings.keepViewChoice(*Form1->DBImage1, !commandLine.viewMode);
        settings.keepTitleChoice(*Form1);
        settings.keepRecentDatabases(*Form1);
    } catch (...) {
        // A start-up error: the half-built window is gone already. OK ends with 217; Cancel
        // ends inside the report with 0.
        application.setDiagnosticNote(missingTableNote(commandLine));
        application.handleException(std::current_exception());
        return kStartupErrorStatus;
    }
    if (commandLine.sheet && Form1) // the window opens on the sheet
        guarded([] { Form1->showContactSheet(); });
    application.run();
    // A decode a close left on a thread of its own still uses the toolkit: the program ends
    // without tearing the toolkit down under it (the windows still go first).
    if (decodesAside() > 0)
        application.halt(0);
    return 0;
}

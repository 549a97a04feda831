#pragma once

#include "app/Application.h"
#include "app/Classes.h"
#include "app/MainWindow.h"

#include <filesystem>

namespace blobview::appfixtures {

/// Start-up as the program does it, on the database `path`, up to building the window.
struct Startup {
    int argc = 1;
    char program[16] = "blobview";
    char* argv[2] = {program, nullptr};
    TApplication app{argc, argv};

    explicit Startup(const std::filesystem::path& path) {
        app.initialize();
        registerClasses(app.registry());
        TValue database;
        database.type = TValue::Type::String;
        database.text = path.string();
        app.setOverrides({{"SQLite3Connection1.DatabaseName", database}});
    }
    ~Startup() { Form1 = nullptr; }
};

/// The main window built on the database `db` as the program starts it (the event loop not
/// yet run).
struct StartedViewer : Startup {
    explicit StartedViewer(const std::filesystem::path& db) : Startup(db) { app.createForm(Form1); }
};

} // namespace blobview::appfixtures

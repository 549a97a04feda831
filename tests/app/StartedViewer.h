#pragma once

#include "app/Application.h"
#include "app/Classes.h"
#include "app/MainWindow.h"

#include <filesystem>

namespace blobview::appfixtures {

/// The main window built on the database `db` as the program starts it (the event loop not
/// yet run).
struct StartedViewer {
    int argc = 1;
    char program[16] = "blobview";
    char* argv[2] = {program, nullptr};
    TApplication app{argc, argv};

    explicit StartedViewer(const std::filesystem::path& db) {
        app.initialize();
        registerClasses(app.registry());
        TValue database;
        database.type = TValue::Type::String;
        database.text = db.string();
        app.setOverrides({{"SQLite3Connection1.DatabaseName", database}});
        app.createForm(Form1);
    }
    ~StartedViewer() { Form1 = nullptr; }
};

} // namespace blobview::appfixtures

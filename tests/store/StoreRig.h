#pragma once

#include "core/Component.h"
#include "core/Definition.h"
#include "store/DataSource.h"
#include "store/SQLQuery.h"
#include "store/SQLTransaction.h"
#include "store/SQLite3Connection.h"
#include "support/FixtureDatabase.h"

#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace storetest {

/// Records the statements SQLite runs on one connection (sqlite3_trace_v2), in order.
class StatementTrace {
public:
    void install(sqlite3* handle);
    const std::vector<std::string>& statements() const { return statements_; }

private:
    std::vector<std::string> statements_;
};

/// Short names of the record-set notifications, for compact expectations:
/// Opened Closed Moved Changed Record Field:<name> State Check Update Layout.
std::string eventCode(blobview::TDataEvent event, blobview::TField* field);

/// The store's four components built in code, in the stored order of the main window, owned by
/// one root that destroys them last-created first. A data link records every notification.
struct StoreRig {
    explicit StoreRig(const std::filesystem::path& database,
                      const std::string& sql = "Select * from tblImageData");
    ~StoreRig();

    /// Connects, starts tracing statements, then opens the record set.
    void open();
    /// The notifications since the last call, space-separated; then forgets them.
    std::string takeEvents();
    /// Destroys the components (as the main window does at shutdown).
    void destroy();

    blobview::TField& imageData() const { return query->fieldByName("ImageData"); }
    /// The current ImageData as text, or "NULL".
    std::string imageText() const;

    std::vector<std::string> events;
    blobview::TDataLink link;
    StatementTrace trace;
    std::unique_ptr<blobview::TComponent> root;
    blobview::TDataSource* source = nullptr;
    blobview::TSQLite3Connection* connection = nullptr;
    blobview::TSQLQuery* query = nullptr;
    blobview::TSQLTransaction* transaction = nullptr;
};

/// Another process that opens the database and runs `sql` on its own connection, tells the
/// result, and keeps its connection (and any lock) until released or killed.
class OtherProcess {
public:
    OtherProcess(const std::filesystem::path& db, const std::string& sql);
    ~OtherProcess() { finish(); }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    /// "ok", or SQLite's message for the statement.
    const std::string& result() const { return result_; }
    /// Closes its connection and ends; true when it ended normally.
    bool finish();
    /// Ends it with SIGKILL where it stands (a transaction it began stays unfinished); true when
    /// it died of that signal.
    bool kill();

private:
    bool reap(bool killed);
    pid_t pid_ = -1;
    int release_ = -1;
    std::string result_;
};

/// The stored window definition with the two controls left out: the store's part of it.
blobview::TObjectDefinition storedStoreDefinition();

/// Text of bytes, for compact comparisons.
std::string text(const fixtures::Bytes& bytes);
fixtures::Bytes bytes(const std::string& text);

} // namespace storetest

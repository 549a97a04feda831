#pragma once

#include "core/Component.h"

#include <memory>
#include <string>
#include <vector>

struct sqlite3; // the SQLite connection handle; its declarations stay inside store/

namespace blobview {

class TDatabaseHandle;
class TSQLQuery;
class TSQLTransaction;

/// Rows of a row query: one text per column, a NULL column as an empty text.
using TResultRows = std::vector<std::vector<std::string>>;

/// `TSQLite3Connection`: loads the SQLite client library, opens and closes the image database,
/// and runs the statements that need no statement of their own. Closes its record sets and ends
/// its transactions before it closes the database.
class TSQLite3Connection : public TComponent {
public:
    explicit TSQLite3Connection(TComponent* owner = nullptr);
    ~TSQLite3Connection() override;

    // --- settings -----------------------------------------------------------------------
    bool connected() const { return database_ != nullptr; }
    /// While loading, only remembered; applied by the post-load step.
    void setConnected(bool connected);
    const std::string& databaseName() const { return databaseName_; }
    void setDatabaseName(std::string name) { databaseName_ = std::move(name); }
    /// The file `DatabaseName` names on this system (see resolveDatabasePath).
    std::string databasePath() const;
    bool loginPrompt() const { return loginPrompt_; }
    void setLoginPrompt(bool prompt) { loginPrompt_ = prompt; }
    bool keepConnection() const { return keepConnection_; }
    void setKeepConnection(bool keep) { keepConnection_ = keep; }
    TSQLTransaction* transaction() const { return transaction_; }
    void setTransaction(TSQLTransaction* transaction) { transaction_ = transaction; }
    const std::vector<std::string>& logEvents() const { return logEvents_; }
    void setLogEvents(std::vector<std::string> events) { logEvents_ = std::move(events); }
    const std::vector<std::string>& options() const { return options_; }
    void setOptions(std::vector<std::string> options) { options_ = std::move(options); }

    void loaded() override;

    // --- operations ---------------------------------------------------------------------
    /// Opens the database file (see TDatabaseHandle::open). A database with a hot journal is
    /// refused (EDatabaseError naming the journal) before anything is read, so nothing is
    /// rolled back.
    void connect();
    /// Closes the attached record sets and ends the attached transactions (last attached
    /// first), then closes the database and releases the client library. Afterwards the
    /// connection is disconnected, also when it raises an error.
    void disconnect();

    /// The SQLite handle while connected, else null.
    sqlite3* handle() const;
    /// Runs SQL without a row callback; a failure raises the plain text sqlite3_exec gave.
    void executeDirect(const std::string& sql);
    /// Runs SQL collecting every row; a failure raises the connection-prefixed error.
    TResultRows rowQuery(const std::string& sql);

    /// sqlite3_errmsg for the handle.
    std::string errorMessage() const;
    /// "SQLite3Connection1 : <message>".
    std::string prefixed(const std::string& message) const { return name() + " : " + message; }

    const std::vector<TSQLQuery*>& dataSets() const { return dataSets_; }
    const std::vector<TSQLTransaction*>& transactions() const { return transactions_; }

private:
    friend class TSQLQuery;
    friend class TSQLTransaction;
    void attachDataSet(TSQLQuery* query);
    void detachDataSet(TSQLQuery* query);
    void attachTransaction(TSQLTransaction* transaction);
    void detachTransaction(TSQLTransaction* transaction);

    std::unique_ptr<TDatabaseHandle> database_;
    std::string databaseName_;
    bool connectWhenLoaded_ = false;
    bool loginPrompt_ = false;
    bool keepConnection_ = true;
    TSQLTransaction* transaction_ = nullptr;
    std::vector<std::string> logEvents_;
    std::vector<std::string> options_;
    std::vector<TSQLQuery*> dataSets_;
    std::vector<TSQLTransaction*> transactions_;
};

} // namespace blobview

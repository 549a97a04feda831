#pragma once

#include "core/Component.h"
#include "store/PgFetchAhead.h"
#include "store/PgHandles.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace blobview {

class TPQQuery;
class TPQTransaction;

/// Asks the user for the password of the server named (as printedConnection shows it);
/// nothing when the user declines.
using TPasswordPrompt = std::function<std::optional<std::string>(const std::string& server)>;

/// `TPQConnection`: the connection to a database server through libpq, a sibling of
/// TSQLite3Connection with the same settings. `DatabaseName` is the libpq connection string (a
/// "postgresql://" URI or "host=... dbname=..." keywords). The password comes only from libpq's
/// own sources, or from the password prompt when the server asks for one.
class TPQConnection : public TComponent {
public:
    explicit TPQConnection(TComponent* owner = nullptr);
    ~TPQConnection() override;

    // --- settings -----------------------------------------------------------------------
    bool connected() const { return conn_ != nullptr; }
    /// While loading, only remembered; applied by the post-load step.
    void setConnected(bool connected);
    const std::string& databaseName() const { return databaseName_; }
    void setDatabaseName(std::string name) { databaseName_ = std::move(name); }
    TPQTransaction* transaction() const { return transaction_; }
    void setTransaction(TPQTransaction* transaction) { transaction_ = transaction; }
    void setPasswordPrompt(TPasswordPrompt prompt) { passwordPrompt_ = std::move(prompt); }

    void loaded() override;

    // --- operations ---------------------------------------------------------------------
    /// Connects (see checkConnectionString for what is refused before anything is sent).
    void connect();
    /// Closes the attached record sets and ends the attached transactions, then closes the
    /// connection; afterwards it is disconnected, also when it raises an error.
    void disconnect();

    /// The libpq handle while connected, else null (a fetch sent ahead is collected first).
    PGconn* handle() const {
        settle();
        return conn_.get();
    }
    /// Runs a statement with parameters (binary when `lengths` are given), results in `format`
    /// (0 text, 1 binary). A failure raises EDatabaseError with the server's message and
    /// SQLSTATE, or the lost-connection error.
    TPgResult execute(const std::string& sql, const std::vector<std::string>& params = {},
                      int format = 0, const std::vector<Oid>& types = {},
                      bool binaryParams = false) const;
    /// Runs `work` within a savepoint: when a statement of it fails, the transaction is rolled
    /// back to the savepoint and goes on, and the error travels on (the savepoint is released
    /// when `work` succeeds).
    void guarded(const std::function<void()>& work) const;
    /// Whether the server has gone (the connection is broken).
    bool lost() const {
        settle();
        return conn_ && (lost_ || PQstatus(conn_.get()) == CONNECTION_BAD);
    }
    /// The error for the connection's last failure (lost connection or libpq's message).
    [[noreturn]] void raise(const PGresult* result) const;

    /// Sends `sql` (results in binary) ahead of its use: `ahead` receives its result while the
    /// connection is not needed otherwise. Nothing is sent when the connection is closed or
    /// the send fails: the statement is then run as ever when it is taken.
    void sendAhead(TPgFetchAhead& ahead, const std::string& sql) const;
    /// The result of the statement sent ahead, raised as execute() raises it.
    TPgResult takeAhead(TPgFetchAhead& ahead) const;
    /// Waits for a statement sent ahead that is on the way, so that the connection is free.
    void settle() const {
        if (inFlight_)
            inFlight_->collect();
    }
    /// A name quoted as an identifier by libpq for this connection's encoding.
    std::string quoteIdentifier(const std::string& name) const;

    /// "SQLite3Connection1 : <message>" with this component's name.
    std::string prefixed(const std::string& message) const { return name() + " : " + message; }

    const std::vector<TPQQuery*>& dataSets() const { return dataSets_; }
    const std::vector<TPQTransaction*>& transactions() const { return transactions_; }

private:
    friend class TPQQuery;
    friend class TPQTransaction;
    friend class TPgFetchAhead;
    [[noreturn]] void raise(const PGresult* result, const std::string& message) const;
    void attachDataSet(TPQQuery* query);
    void detachDataSet(TPQQuery* query);
    void attachTransaction(TPQTransaction* transaction);
    void detachTransaction(TPQTransaction* transaction);

    TPgConn conn_;
    mutable bool lost_ = false;                 ///< a statement found the server gone
    mutable TPgFetchAhead* inFlight_ = nullptr; ///< a statement sent ahead, on the way
    std::string databaseName_;
    bool connectWhenLoaded_ = false;
    TPQTransaction* transaction_ = nullptr;
    TPasswordPrompt passwordPrompt_;
    std::vector<TPQQuery*> dataSets_;
    std::vector<TPQTransaction*> transactions_;
};

} // namespace blobview

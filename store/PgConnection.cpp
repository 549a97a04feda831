/*
 * Holds one libpq connection and runs statements on it for the queries and transactions attached
 * to it. connect opens it, asking for a password when one is needed; disconnect closes the
 * queries, ends the transactions and then drops it. Statements go through execute, or through
 * sendAhead and later takeAhead, which let the server work on a result before it is wanted. One
 * command can be under way at a time, so execute, sendAhead and quoteIdentifier call settle first.
 * Failed statements end in raise, which also sets lost_ when the connection itself is broken.
 */
#include "store/PgConnection.h"

#include "core/Errors.h"
#include "core/FirstError.h"
#include "core/Links.h"
#include "store/PgConnectionString.h"
#include "store/PgQuery.h"
#include "store/PgTransaction.h"
#include "store/Teardown.h"
#include "store/pgconst.h"

#include <algorithm>

namespace blobview {

namespace {

/// libpq's message as one line: its line breaks and indents become single spaces.
std::string trimmed(const std::string& text) {
    // A run of blanks is noted and written as one space just before the next character, so leading
    // and trailing ones vanish: "a\n  b\n" gives "a b".
    std::string line;
    bool blank = false;
    for (const char c : text) {
        if (c == '\n' || c == '\t' || c == '\r' || c == ' ') {
            blank = true;
            continue;
        }
        if (blank && !line.empty())
            line += ' ';
        blank = false;
        line += c;
    }
    return line;
}

/// Overwrites a password before its memory is given back.
void wipe(std::string& secret) noexcept {
    // volatile keeps the compiler from dropping writes to memory that is not read again.
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i)
        p[i] = 0;
    secret.clear();
}

TPgConn open(const std::string& conninfo, const std::string* password) {
    // libpq stops at the first null keyword, so without a password the list ends after dbname.
    const char* keywords[] = {"dbname", password ? "password" : nullptr, nullptr};
    const char* values[] = {conninfo.c_str(), password ? password->c_str() : nullptr, nullptr};
    // expand_dbname: the connection string stands for all the settings it names.
    TPgConn conn(PQconnectdbParams(keywords, values, 1));
    if (!conn)
        throw EDatabaseError("out of memory");
    return conn;
}

} // namespace

TPQConnection::TPQConnection(TComponent* owner) : TComponent(owner) {}

TPQConnection::~TPQConnection() {
    tearDown([&] { disconnect(); });
    // Once disconnect has used these links they are cut, since a query or transaction may outlive
    // the connection.
    for (TPQQuery* query : dataSets_)
        query->database_ = nullptr;
    for (TPQTransaction* transaction : transactions_)
        transaction->database_ = nullptr;
}

void TPQConnection::setConnected(bool connected) {
    if (loading()) {
        // The database name may not have been read yet, so the wish is kept until loaded runs.
        connectWhenLoaded_ = connected;
        return;
    }
    if (connected)
        connect();
    else
        disconnect();
}

void TPQConnection::loaded() {
    TComponent::loaded();
    if (connectWhenLoaded_) {
        connectWhenLoaded_ = false;
        connect();
    }
}

void TPQConnection::connect() {
    if (connected())
        return;
    checkConnectionString(databaseName_);
    // The first try goes without a password from the prompt, so a server that needs none never
    // causes one.
    TPgConn conn = open(databaseName_, nullptr);
    if (PQstatus(conn.get()) != CONNECTION_OK && PQconnectionNeedsPassword(conn.get())) {
        std::optional<std::string> password;
        if (passwordPrompt_)
            password = passwordPrompt_(printedConnection(databaseName_));
        if (!password)
            throw EDatabaseError(prefixed(pgconst::snopassword));
        conn = open(databaseName_, &*password);
        wipe(*password);
    }
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw EDatabaseError(prefixed(trimmed(PQerrorMessage(conn.get()))));
    conn_ = std::move(conn);
}

void TPQConnection::disconnect() {
    if (!connected())
        return;
    // A packet sent for ahead of its use is never used now: the server stops sending it, so a
    // slow link or a statement held up on the server does not hold up the close.
    if (inFlight_)
        inFlight_->cancel();
    TFirstError failure;
    // Copies are walked because closing a query or ending a transaction may detach it and change
    // the list. Queries go before the transactions they read in, and a failure is thrown only once
    // the connection is gone.
    const std::vector<TPQQuery*> dataSets = dataSets_;
    for (auto it = dataSets.rbegin(); it != dataSets.rend(); ++it)
        failure.attempt([&] { (*it)->close(); });
    const std::vector<TPQTransaction*> transactions = transactions_;
    for (auto it = transactions.rbegin(); it != transactions.rend(); ++it)
        failure.attempt([&] { (*it)->end(); });
    settle(); // a statement sent ahead of a record set not attached here
    conn_.reset();
    lost_ = false;
    failure.rethrow();
}

TPgResult TPQConnection::execute(const std::string& sql, const std::vector<std::string>& params,
                                 int format, const std::vector<Oid>& types,
                                 bool binaryParams) const {
    settle();
    if (!conn_)
        throw EDatabaseError(prefixed(pgconst::sconnectionlost + std::string("not connected")));
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const std::string& p : params) {
        // The pointers lead into params, which outlives the call; libpq uses the lengths for
        // binary parameters and ignores them for text.
        values.push_back(p.data());
        lengths.push_back(static_cast<int>(p.size()));
        formats.push_back(binaryParams ? 1 : 0);
    }
    TPgResult result(PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(params.size()),
                                  types.empty() ? nullptr : types.data(), values.data(),
                                  lengths.data(), formats.data(), format));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        raise(result.get());
    return result;
}

void TPQConnection::sendAhead(TPgFetchAhead& ahead, const std::string& sql) const {
    settle();
    if (!conn_ || ahead.sent())
        return;
    // The final 1 asks for binary results. A send that fails is not reported here, and ahead is
    // then not set to receive.
    if (PQsendQueryParams(conn_.get(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1)) {
        inFlight_ = &ahead;
        ahead.receive(*this, conn_.get());
    }
}

TPgResult TPQConnection::takeAhead(TPgFetchAhead& ahead) const {
    std::string message;
    // take hands over the error text along with the result, so raise does not depend on what the
    // connection says by now.
    TPgResult result = ahead.take(message);
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        raise(result.get(), message);
    return result;
}

// Runs work inside a savepoint, which needs an open transaction. When work throws, the transaction
// is rolled back to the savepoint so that it can be used again, and the error is passed on.
void TPQConnection::guarded(const std::function<void()>& work) const {
    static constexpr const char* kSavepoint = "blobview_read";
    execute(std::string("SAVEPOINT ") + kSavepoint);
    try {
        work();
    } catch (...) {
        if (!lost()) {
            try {
                execute(std::string("ROLLBACK TO SAVEPOINT ") + kSavepoint);
            } catch (const EDatabaseError&) {
                // The first error is the one to tell; the transaction stays aborted.
            }
        }
        throw;
    }
    execute(std::string("RELEASE SAVEPOINT ") + kSavepoint);
}

void TPQConnection::raise(const PGresult* result) const {
    settle();
    raise(result, conn_ ? PQerrorMessage(conn_.get()) : "");
}

void TPQConnection::raise(const PGresult* result, const std::string& connMessage) const {
    const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    // A large-object call gives no result: a server that refused it has aborted the
    // transaction, and only its message is left.
    if (!result && !lost() && PQtransactionStatus(conn_.get()) == PQTRANS_INERROR)
        throw EDatabaseError(prefixed(trimmed(connMessage)));
    // An error the server did not send (no SQLSTATE) is the connection's own: libpq marks the
    // connection broken only at its next use.
    if (lost() || !state) {
        // Set before the throw, so that guarded skips its rollback and sampleLargeObjects stops;
        // disconnect clears it.
        lost_ = true;
        throw EDatabaseError(prefixed(pgconst::sconnectionlost + trimmed(connMessage)));
    }
    // A missing table reads: relation "x" does not exist (SQLSTATE 42P01).
    std::string message = primary ? primary : trimmed(connMessage);
    if (state)
        message += " (SQLSTATE " + std::string(state) + ")";
    throw EDatabaseError(prefixed(message));
}

std::string TPQConnection::quoteIdentifier(const std::string& name) const {
    settle();
    if (!conn_)
        throw EDatabaseError(prefixed(pgconst::sconnectionlost + std::string("not connected")));
    // libpq adds the quotes and doubles those inside: a"b becomes "a""b". It needs the connection
    // for its encoding.
    char* quoted = PQescapeIdentifier(conn_.get(), name.data(), name.size());
    if (!quoted)
        throw EDatabaseError(prefixed(trimmed(PQerrorMessage(conn_.get()))));
    std::string text = quoted;
    PQfreemem(quoted);
    return text;
}

void TPQConnection::attachDataSet(TPQQuery* query) {
    addLink(dataSets_, query);
}
void TPQConnection::detachDataSet(TPQQuery* query) {
    // Erasing a query that is not listed changes nothing.
    std::erase(dataSets_, query);
}
void TPQConnection::attachTransaction(TPQTransaction* transaction) {
    addLink(transactions_, transaction);
}
void TPQConnection::detachTransaction(TPQTransaction* transaction) {
    std::erase(transactions_, transaction);
}

} // namespace blobview

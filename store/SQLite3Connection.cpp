#include "store/SQLite3Connection.h"

#include "core/Errors.h"
#include "core/FirstError.h"
#include "core/Links.h"
#include "core/Text.h"
#include "store/DatabaseHandle.h"
#include "store/DatabasePath.h"
#include "store/HotJournal.h"
#include "store/SQLQuery.h"
#include "store/SQLTransaction.h"
#include "store/Teardown.h"
#include "store/dbconst.h"
#include "store/sqlite3dyn.h"

#include <new>
#include <utility>

namespace blobview {

using sqlite3dyn::api;

TSQLite3Connection::TSQLite3Connection(TComponent* owner) : TComponent(owner) {}

TSQLite3Connection::~TSQLite3Connection() {
    tearDown([&] { disconnect(); });
    // Whatever still refers to this connection forgets it.
    for (TSQLQuery* query : dataSets_)
        query->database_ = nullptr;
    for (TSQLTransaction* transaction : transactions_)
        transaction->database_ = nullptr;
}

void TSQLite3Connection::setConnected(bool connected) {
    if (loading()) {
        connectWhenLoaded_ = connected;
        return;
    }
    if (connected)
        connect();
    else
        disconnect();
}

std::string TSQLite3Connection::databasePath() const {
    return resolveDatabasePath(databaseName_, systemTempFolder());
}

void TSQLite3Connection::loaded() {
    TComponent::loaded();
    if (connectWhenLoaded_) {
        connectWhenLoaded_ = false;
        connect();
    }
}

void TSQLite3Connection::connect() {
    if (connected())
        return;
    // The shipped program always loads the library by the platform's name.
    auto database = std::make_unique<TDatabaseHandle>(sqlite3dyn::kLibraryName);
    if (database->open(databasePath()) != SQLITE_OK)
        throw EDatabaseError(prefixed(database->errorMessage())); // closed and released here
    // SQLite would roll a hot journal back into the file at the first read: the database is
    // never written, so it is refused, and the file and its journal stay as they are.
    if (const auto journal = hotJournal(database->get()))
        throw EDatabaseError(prefixed(formatMessage(dbconst::shotjournal, {*journal})));
    database_ = std::move(database);
}

void TSQLite3Connection::disconnect() {
    if (!connected())
        return;
    // A record set or transaction that fails to close does not keep the others open; the first
    // error travels on once the database is closed.
    TFirstError failure;
    const std::vector<TSQLQuery*> dataSets = dataSets_;
    for (auto it = dataSets.rbegin(); it != dataSets.rend(); ++it)
        failure.attempt([&] { (*it)->close(); });
    const std::vector<TSQLTransaction*> transactions = transactions_;
    for (auto it = transactions.rbegin(); it != transactions.rend(); ++it)
        failure.attempt([&] { (*it)->end(); });
    // From here on the connection is disconnected, whatever SQLite answers: the handle and
    // the library use go with `database` however this ends. (Something told of the closing
    // may have disconnected already.)
    const std::unique_ptr<TDatabaseHandle> database = std::move(database_);
    if (!database) {
        failure.rethrow();
        return;
    }
    // The record sets closed above finalised every statement of ours. What SQLite still holds
    // belongs to virtual-table modules (full-text, R*Tree), which sqlite3_close finalises
    // itself: finalising those here would free them twice.
    if (database->close() != SQLITE_OK)
        throw EDatabaseError(prefixed(database->errorMessage()));
    failure.rethrow();
}

sqlite3* TSQLite3Connection::handle() const {
    return database_ ? database_->get() : nullptr;
}

std::string TSQLite3Connection::errorMessage() const {
    return database_ ? database_->errorMessage() : "";
}

void TSQLite3Connection::executeDirect(const std::string& sql) {
    connect();
    char* error = nullptr;
    const int rc = api().sqlite3_exec(handle(), sql.c_str(), nullptr, nullptr, &error);
    const bool hasText = error != nullptr;
    std::string message = hasText ? error : "";
    if (hasText)
        api().sqlite3_free(error);
    if (rc != SQLITE_OK)
        throw EDatabaseError(hasText ? message : errorMessage());
}

namespace {
struct TRowCollector {
    TResultRows rows;
    bool outOfMemory = false;
};

// Called from inside SQLite: nothing may unwind through it.
int collectRow(void* context, int columns, char** values, char**) {
    auto* collector = static_cast<TRowCollector*>(context);
    try {
        std::vector<std::string> row;
        row.reserve(static_cast<std::size_t>(columns));
        for (int i = 0; i < columns; ++i)
            row.emplace_back(values[i] ? values[i] : "");
        collector->rows.push_back(std::move(row));
        return 0;
    } catch (...) {
        collector->outOfMemory = true;
        return 1;
    }
}
} // namespace

TResultRows TSQLite3Connection::rowQuery(const std::string& sql) {
    connect();
    TRowCollector collector;
    char* error = nullptr;
    const int rc = api().sqlite3_exec(handle(), sql.c_str(), collectRow, &collector, &error);
    if (error)
        api().sqlite3_free(error);
    if (collector.outOfMemory)
        throw std::bad_alloc();
    if (rc != SQLITE_OK)
        throw EDatabaseError(prefixed(errorMessage()));
    return std::move(collector.rows);
}

void TSQLite3Connection::attachDataSet(TSQLQuery* query) {
    addLink(dataSets_, query);
}

void TSQLite3Connection::detachDataSet(TSQLQuery* query) {
    std::erase(dataSets_, query);
}

void TSQLite3Connection::attachTransaction(TSQLTransaction* transaction) {
    addLink(transactions_, transaction);
}

void TSQLite3Connection::detachTransaction(TSQLTransaction* transaction) {
    std::erase(transactions_, transaction);
    if (transaction_ == transaction)
        transaction_ = nullptr;
}

} // namespace blobview

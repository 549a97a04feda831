#include "store/SQLTransaction.h"

#include "core/Errors.h"
#include "core/FirstError.h"
#include "core/Links.h"
#include "store/SQLQuery.h"
#include "store/SQLite3Connection.h"
#include "store/Teardown.h"
#include "store/dbconst.h"

namespace blobview {

TSQLTransaction::TSQLTransaction(TComponent* owner) : TComponent(owner) {}

TSQLTransaction::~TSQLTransaction() {
    tearDown([&] { end(); });
    for (TSQLQuery* query : dataSets_)
        query->transaction_ = nullptr;
    setDatabase(nullptr);
}

void TSQLTransaction::setActive(bool active) {
    if (loading()) {
        startWhenLoaded_ = active;
        return;
    }
    if (active)
        start();
    else
        end();
}

void TSQLTransaction::setDatabase(TSQLite3Connection* database) {
    repoint(database_, database, this, &TSQLite3Connection::detachTransaction,
            &TSQLite3Connection::attachTransaction);
}

void TSQLTransaction::loaded() {
    TComponent::loaded();
    if (startWhenLoaded_) {
        startWhenLoaded_ = false;
        start(); // finds the transaction active when a record set already started it
    }
}

void TSQLTransaction::start() {
    if (active_)
        return;
    if (!database_)
        throw EDatabaseError(name() + " : " + dbconst::snodatabase);
    database_->connect();
    database_->executeDirect("BEGIN");
    active_ = true;
}

void TSQLTransaction::end() {
    if (!active_)
        return;
    // Statements are finalised before the rollback; the first error travels on afterwards.
    TFirstError failure;
    const std::vector<TSQLQuery*> dataSets = dataSets_;
    for (TSQLQuery* query : dataSets)
        failure.attempt([&] { query->close(); });
    // Ended either way: a connection closing afterwards rolls back whatever is left.
    active_ = false;
    if (database_ && database_->connected())
        database_->executeDirect("ROLLBACK");
    failure.rethrow();
}

void TSQLTransaction::attachDataSet(TSQLQuery* query) {
    addLink(dataSets_, query);
}

void TSQLTransaction::detachDataSet(TSQLQuery* query) {
    std::erase(dataSets_, query);
}

} // namespace blobview

#include "store/SQLTransaction.h"

#include "core/Errors.h"
#include "store/SQLQuery.h"
#include "store/SQLite3Connection.h"
#include "store/Teardown.h"
#include "store/dbconst.h"

#include <algorithm>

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
    if (database == database_)
        return;
    if (database_)
        database_->detachTransaction(this);
    database_ = database;
    if (database_)
        database_->attachTransaction(this);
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
    std::exception_ptr firstError;
    const std::vector<TSQLQuery*> dataSets = dataSets_;
    for (TSQLQuery* query : dataSets) {
        try {
            query->close();
        } catch (...) {
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    // Ended either way: a connection closing afterwards rolls back whatever is left.
    active_ = false;
    if (database_ && database_->connected())
        database_->executeDirect("ROLLBACK");
    if (firstError)
        std::rethrow_exception(firstError);
}

void TSQLTransaction::attachDataSet(TSQLQuery* query) {
    if (std::find(dataSets_.begin(), dataSets_.end(), query) == dataSets_.end())
        dataSets_.push_back(query);
}

void TSQLTransaction::detachDataSet(TSQLQuery* query) {
    std::erase(dataSets_, query);
}

} // namespace blobview

/*
 * Keeps one server transaction for the queries attached to it, begun by start and finished by end.
 * Activation asked for during loading waits in startWhenLoaded_ until loaded runs.
 */
#include "store/PgTransaction.h"

#include "core/Errors.h"
#include "core/FirstError.h"
#include "core/Links.h"
#include "store/PgConnection.h"
#include "store/PgQuery.h"
#include "store/Teardown.h"
#include "store/dbconst.h"

namespace blobview {

TPQTransaction::TPQTransaction(TComponent* owner) : TComponent(owner) {}

// end comes first, while database_ is still set, since its ROLLBACK needs the connection; the
// queries then lose their pointer to this object.
TPQTransaction::~TPQTransaction() {
    tearDown([&] { end(); });
    for (TPQQuery* query : dataSets_)
        query->transaction_ = nullptr;
    setDatabase(nullptr);
}

void TPQTransaction::setActive(bool active) {
    if (loading()) {
        startWhenLoaded_ = active;
        return;
    }
    if (active)
        start();
    else
        end();
}

void TPQTransaction::setDatabase(TPQConnection* database) {
    repoint(database_, database, this, &TPQConnection::detachTransaction,
            &TPQConnection::attachTransaction);
}

void TPQTransaction::loaded() {
    TComponent::loaded();
    if (startWhenLoaded_) {
        startWhenLoaded_ = false;
        start();
    }
}

void TPQTransaction::start() {
    if (active_)
        return;
    if (!database_)
        throw EDatabaseError(name() + " : " + dbconst::snodatabase);
    database_->connect();
    database_->execute(kBegin);
    // Set only once BEGIN has succeeded, so a failed start can be tried again.
    active_ = true;
}

void TPQTransaction::end() {
    if (!active_)
        return;
    TFirstError failure;
    // A copy, so the loop stays valid if closing a query changes dataSets_.
    const std::vector<TPQQuery*> dataSets = dataSets_;
    for (TPQQuery* query : dataSets)
        failure.attempt([&] { query->close(); });
    // Cleared before the ROLLBACK, so a failure there still leaves the transaction inactive.
    active_ = false;
    if (database_ && database_->connected() && !database_->lost())
        failure.attempt([&] { database_->execute("ROLLBACK"); });
    failure.rethrow();
}

void TPQTransaction::attachDataSet(TPQQuery* query) {
    addLink(dataSets_, query);
}
void TPQTransaction::detachDataSet(TPQQuery* query) {
    std::erase(dataSets_, query);
}

} // namespace blobview

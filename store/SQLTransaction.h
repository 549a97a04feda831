#pragma once

#include "core/Component.h"

#include <vector>

namespace blobview {

class TSQLite3Connection;
class TSQLQuery;

/// `TSQLTransaction`: the one transaction all reading happens in. Started with "BEGIN"; ended
/// only by its end action, rollback, after closing the record sets attached to it.
class TSQLTransaction : public TComponent {
public:
    enum class TCommitRollbackAction { caRollback };

    explicit TSQLTransaction(TComponent* owner = nullptr);
    ~TSQLTransaction() override;

    bool active() const { return active_; }
    /// While loading, only remembered; applied by the post-load step.
    void setActive(bool active);
    TSQLite3Connection* database() const { return database_; }
    void setDatabase(TSQLite3Connection* database);
    TCommitRollbackAction action() const { return TCommitRollbackAction::caRollback; }

    void loaded() override;

    /// Connects the database if needed and sends "BEGIN"; nothing when already active.
    void start();
    /// Closes the attached record sets and sends "ROLLBACK"; nothing when not active.
    void end();

    const std::vector<TSQLQuery*>& dataSets() const { return dataSets_; }

private:
    friend class TSQLQuery;
    friend class TSQLite3Connection;
    void attachDataSet(TSQLQuery* query);
    void detachDataSet(TSQLQuery* query);

    bool active_ = false;
    bool startWhenLoaded_ = false;
    TSQLite3Connection* database_ = nullptr;
    std::vector<TSQLQuery*> dataSets_;
};

} // namespace blobview

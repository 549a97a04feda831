#pragma once

#include "core/Component.h"

#include <vector>

namespace blobview {

class TPQConnection;
class TPQQuery;

/// `TPQTransaction`: the one transaction all reading from the server happens in, a sibling of
/// TSQLTransaction. Started read only and repeatable read, so the server refuses every write
/// and a row read again is the row fetched; ended only by rollback, after closing the record
/// sets attached to it.
class TPQTransaction : public TComponent {
public:
    explicit TPQTransaction(TComponent* owner = nullptr);
    ~TPQTransaction() override;

    /// The statement that starts the transaction.
    static constexpr const char* kBegin = "BEGIN READ ONLY ISOLATION LEVEL REPEATABLE READ";

    bool active() const { return active_; }
    /// While loading, only remembered; applied by the post-load step.
    void setActive(bool active);
    TPQConnection* database() const { return database_; }
    void setDatabase(TPQConnection* database);

    void loaded() override;

    /// Connects the database if needed and begins; nothing when already active.
    void start();
    /// Closes the attached record sets and sends "ROLLBACK" (not to a lost connection, whose
    /// server has rolled back already); nothing when not active.
    void end();

private:
    friend class TPQQuery;
    friend class TPQConnection;
    void attachDataSet(TPQQuery* query);
    void detachDataSet(TPQQuery* query);

    bool active_ = false;
    bool startWhenLoaded_ = false;
    TPQConnection* database_ = nullptr;
    std::vector<TPQQuery*> dataSets_;
};

} // namespace blobview

#pragma once

#include "store/DataSet.h"
#include "store/PgFetchAhead.h"
#include "store/PgHandles.h"
#include "store/SQLQuery.h"

#include <set>
#include <string>
#include <vector>

namespace blobview {

class TPQConnection;
class TPQTransaction;

/// `TPQQuery`: the record set over one query on a database server, a sibling of TSQLQuery
/// with the same settings. The query runs as a server-side cursor that hands over packets of
/// ten rows ("FETCH 10") in binary form; fields are typed from the result's type OIDs. Picture
/// bytes of a table with a primary key, and large objects (oid columns), stay on the server
/// and are read again by key or by object when asked for, under the rule of TStoredBlob; the
/// bytes of a row of the packet last fetched are taken from that packet. When the current record
/// comes near the end of the rows fetched, the next packet's FETCH is sent ahead and its result
/// held (one packet at most) until the record set fetches it; its pictures serve decoding
/// ahead meanwhile.
class TPQQuery : public TDataSet {
public:
    explicit TPQQuery(TComponent* owner = nullptr);
    ~TPQQuery() override;

    // --- settings -----------------------------------------------------------------------
    void setActive(bool active);
    TPQConnection* database() const { return database_; }
    void setDatabase(TPQConnection* database);
    TPQTransaction* transaction() const { return transaction_; }
    void setTransaction(TPQTransaction* transaction);
    void setSQL(std::vector<std::string> lines) { sql_ = std::move(lines); }
    /// When set, the query is every row of this table or view ("SELECT * FROM" the name
    /// quoted by libpq) instead of the SQL setting.
    std::string tableName() const override { return tableName_; }
    void setTableName(std::string name) { tableName_ = std::move(name); }
    void setIndexName(std::string name) { indexName_ = std::move(name); }
    const std::vector<TFieldDef>& fieldDefs() const { return fieldDefs_; }
    void setFieldDefs(std::vector<TFieldDef> defs) { fieldDefs_ = std::move(defs); }
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
    /// As TSQLQuery::readBlobsOnDemand (on by default; takes effect at the next open).
    void setReadBlobsOnDemand(bool onDemand) { readBlobsOnDemand_ = onDemand; }

    void loaded() override;

    // --- what opening learnt ------------------------------------------------------------
    bool canModify() const override { return active() && !readOnly_; }
    /// The statement the cursor is declared for.
    std::string selectText() const;
    /// Whether bytea bytes are left on the server and read again by primary key.
    bool leavesBlobsInTable() const { return !reread_.from.empty(); }
    /// The type OIDs of the result columns.
    const std::vector<Oid>& columnTypes() const { return types_; }

    /// The bytea bytes of the first rows of the packet fetched ahead, once it is in.
    std::vector<TBlobData> picturesAfterFetched(const TField& field, int count,
                                                std::size_t budget) const override;
    void wakeWhenPicturesAfterArrive(std::shared_ptr<TWakeCall> wake) const override;
    /// Whether the next packet's FETCH has been sent and not yet taken by a fetch.
    bool fetchingAhead() const { return ahead_.sent(); }
    /// Whether the result of that FETCH is in (it may be a failure, raised at the fetch).
    bool fetchedAheadIn() const { return ahead_.in(); }

protected:
    std::vector<std::unique_ptr<TField>> openCursor() override;
    bool fetchRow(TRecord& record) override;
    void reopenCursor() override;
    void closeCursor() noexcept override;
    void nearFetchedEnd() noexcept override;
    TBlobData readStoredBlob(const TStoredBlob& stored, const TField& field) const override;

private:
    friend class TPQConnection;
    friend class TPQTransaction;

    TPQConnection& connection() const;
    void declare();
    void fetchPacket();
    std::string fetchText() const;
    void planReread();
    void readRow(TRecord& record);
    TFieldValue largeObject(const char* data, int length, const TField& field);
    TBlobData readLargeObject(Oid object, const TField& field) const;

    TPQConnection* database_ = nullptr;
    TPQTransaction* transaction_ = nullptr;
    std::vector<std::string> sql_;
    std::string tableName_;
    std::string indexName_;
    std::vector<TFieldDef> fieldDefs_;
    bool readOnly_ = false;
    bool activateWhenLoaded_ = false;
    bool readBlobsOnDemand_ = true;

    std::string cursor_; ///< the cursor's name, quoted
    std::vector<Oid> types_;
    TPgResult packet_;  ///< the rows of the last FETCH
    int packetRow_ = 0; ///< the next row of the packet to hand over
    bool cursorDone_ = false;
    std::string fetchError_;      ///< a failed fetch ends the cursor; later fetches raise it again
    mutable TPgFetchAhead ahead_; ///< the next packet's FETCH, sent before its fetch

    /// How bytea bytes are read again: one row of one column by the table's primary key.
    struct TReread {
        std::string from; ///< " FROM $table WHERE $k1 = $1 AND ..." (empty: bytes are held)
        std::vector<int> keyColumns; ///< result columns of the key
        std::vector<Oid> keyTypes;
        std::vector<std::string> column; ///< per result column: its quoted table column or ""
    } reread_;
    /// The binary key values of each row whose bytes were left (TStoredBlob::row is the index).
    std::vector<std::vector<std::string>> rowKeys_;
    /// The rows of the last packet whose bytes were left: packet row of key index
    /// packetKeys_ + i. Their bytes are taken from the packet, not read again.
    std::size_t packetKeys_ = 0;
    std::vector<int> packetKeyRows_;
    /// Large objects the fetch could not read (the role may not): no checksum holds them.
    std::set<Oid> unread_;
};

} // namespace blobview

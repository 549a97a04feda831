#pragma once

#include "core/IdleWork.h"
#include "store/DataSet.h"
#include "store/QueryAnalysis.h"
#include "store/RowsAhead.h"
#include "store/StoredBlobReader.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3_stmt; // declarations stay inside store/
struct sqlite3_value;

namespace blobview {

class TSQLite3Connection;
class TSQLTransaction;

/// One design-time field description (`FieldDefs` item).
struct TFieldDef {
    std::string name;
    TFieldType dataType = TFieldType::ftUnknown;
    int precision = -1;
    int size = 0;
};

/// One index of the table, read from the key information at open.
struct TIndexDef {
    std::string name;
    std::vector<std::string> columns;
    bool primary = false;
    bool unique = false;
};

/// `TSQLQuery`: the record set over one query. Prepares it on the connection's handle inside
/// the transaction, reads the table's key information, describes the result columns and hands
/// rows to the record set one at a time as it fetches its packets.
class TSQLQuery : public TDataSet {
public:
    explicit TSQLQuery(TComponent* owner = nullptr);
    ~TSQLQuery() override;

    // --- settings -----------------------------------------------------------------------
    /// While loading, only remembered; applied by the post-load step.
    void setActive(bool active);
    TSQLite3Connection* database() const { return database_; }
    void setDatabase(TSQLite3Connection* database);
    TSQLTransaction* transaction() const { return transaction_; }
    void setTransaction(TSQLTransaction* transaction);
    const std::vector<std::string>& sql() const { return sql_; }
    void setSQL(std::vector<std::string> lines) { sql_ = std::move(lines); }
    /// The text sent to SQLite: the lines joined with line ends, without the trailing line end
    /// and blanks.
    std::string sqlText() const;
    const std::string& indexName() const { return indexName_; }
    void setIndexName(std::string name) { indexName_ = std::move(name); }
    const std::vector<TFieldDef>& fieldDefs() const { return fieldDefs_; }
    void setFieldDefs(std::vector<TFieldDef> defs) { fieldDefs_ = std::move(defs); }
    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
    /// Whether the picture bytes of rows the user has not changed may be left in the table and
    /// read again by rowid or primary key when asked for (on by default; takes effect at the
    /// next open). Off, every fetched row keeps its bytes until the record set closes, and only
    /// the statements of the query and its key information are sent.
    bool readBlobsOnDemand() const { return readBlobsOnDemand_; }
    void setReadBlobsOnDemand(bool onDemand) { readBlobsOnDemand_ = onDemand; }
    /// Whether picture bytes left in the table are also kept as they are fetched, among the
    /// values kept for further reads (when a packet of them fits the budget), so that a reader
    /// that goes through the rows in order reads each value from the table once, in the step
    /// that fetches it (off by default: they are read when asked for).
    bool keepFetchedBlobs() const { return keepFetchedBlobs_; }
    void setKeepFetchedBlobs(bool keep) { keepFetchedBlobs_ = keep; }
    /// Whether, once the current record comes near the last row fetched, the query's statement
    /// steps on to the rows of the next packet while the window has nothing else to do, a row
    /// at a time, so that their fetch finds them read (on by default; only where picture bytes
    /// are left in the table). The rows, their values, their order and the errors met are the
    /// fetch's as ever, handed over when it comes; nothing is stepped while an operation runs.
    bool stepAhead() const { return stepAhead_; }
    void setStepAhead(bool ahead) { stepAhead_ = ahead; }
    /// Rows stepped ahead that no fetch has taken yet (for measuring and tests).
    int rowsSteppedAhead() const;
    /// Whether rows are still to be stepped ahead (for measuring and tests).
    bool steppingAhead() const { return stepper_.running(); }
    /// Whether the rows are fetched one at a time and the BLOB values of ftBlob fields are lent
    /// rather than kept: neither copied nor checksummed, their bytes are SQLite's own, given by
    /// lentBlob while their row is the last one fetched (read as a value meanwhile, they are
    /// copied); once the next row is fetched they cannot be read at all (off by default; takes
    /// effect at the next open, before keepFetchedBlobs). For a reader that goes through the
    /// rows once, in order, and takes each value as its row is fetched: each value is read from
    /// the table once, and no byte of it is copied.
    bool lendFetchedBlobs() const { return lendFetchedBlobs_; }
    void setLendFetchedBlobs(bool lend) { lendFetchedBlobs_ = lend; }

    void loaded() override;

    // --- what opening learnt ------------------------------------------------------------
    bool canModify() const override;
    const TQueryAnalysis& analysis() const { return analysis_; }
    std::string tableName() const override { return analysis_.tableName; }
    const std::vector<TIndexDef>& indexDefs() const { return indexDefs_; }
    /// Whether this open leaves picture bytes in the table: the query reads one table plainly,
    /// there is a BLOB field, and each row is named by the table's primary key (its INTEGER
    /// PRIMARY KEY or any other) among the result columns, or, in a table without a key that
    /// the query reads whole, by the rowid of a walk beside the query.
    bool leavesBlobsInTable() const { return storedBlobs_.active(); }

    /// The rows stepped ahead first (their bytes left in the table read again and checked as at
    /// any read); after them, when the query reads one rowid table whole (its scan is in rowid
    /// order), the rows after, on the same connection and snapshot, by statements of their own.
    std::vector<TBlobData> picturesAfterFetched(const TField& field, int count,
                                                std::size_t budget) const override;

protected:
    std::vector<std::unique_ptr<TField>> openCursor() override;
    bool fetchRow(TRecord& record) override;
    void reopenCursor() override;
    void closeCursor() noexcept override;
    void nearFetchedEnd() noexcept override;
    TBlobData readStoredBlob(const TStoredBlob& stored, const TField& field) const override;
    std::optional<std::span<const std::uint8_t>> lentBytes(const TStoredBlob& stored,
                                                           const TField& field) const override;
    int rowsPerFetch() const override { return lending_ ? 1 : packetRecords(); }

private:
    friend class TSQLite3Connection;
    friend class TSQLTransaction;

    TSQLite3Connection& connection() const;
    void prepare();
    void readKeyInformation();
    void execute();
    std::vector<TFieldDef> describeColumns() const;
    /// Reads the statement's current row; gives its rowid when a result column holds it.
    std::optional<std::int64_t> readRow(TRecord& record);
    bool mayStepAhead() const;
    /// Steps one row ahead of the fetch; whether more are to be stepped.
    bool stepAheadOnce() noexcept;
    /// Whether a value of the statement's current row would be copied and is large.
    bool copiesLargeValue() const;
    /// Hands the first row stepped ahead to the fetch, or the end or error met there.
    bool takeRowAhead(TRecord& record);
    void dropRowsAhead() noexcept;
    void noteValueSize(std::size_t column, std::size_t size) {
        if (size >= kLargeValue)
            noteLargeValue(column);
    }
    void noteLargeValue(std::size_t column);
    void giveBackLargeBuffers(std::size_t count);
    [[noreturn]] void raiseStepError();
    void planStoredBlobs(const std::vector<TFieldDef>& defs);
    void planRowsAhead(const std::vector<TFieldDef>& defs);

    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const noexcept;
    };

    TSQLite3Connection* database_ = nullptr;
    TSQLTransaction* transaction_ = nullptr;
    std::vector<std::string> sql_;
    std::string indexName_;
    std::vector<TFieldDef> fieldDefs_;
    bool readOnly_ = false;
    bool activateWhenLoaded_ = false;
    bool readBlobsOnDemand_ = true;
    bool keepFetchedBlobs_ = false;
    bool lendFetchedBlobs_ = false;
    bool lending_ = false;      ///< this open lends its BLOB values
    std::int64_t lentRows_ = 0; ///< rows that have lent values, ever: each lent value's `row`
    std::int64_t lentRow_ = 0;  ///< the row whose lent bytes the statement holds, or 0

    TQueryAnalysis analysis_;
    std::vector<TIndexDef> indexDefs_;
    std::vector<std::string> keyColumns_;
    std::string rowidAlias_; ///< the table's INTEGER PRIMARY KEY column, when it has one
    /// Where the bytes left in the table are read again (set at open, kept through refresh).
    TStoredBlobReader storedBlobs_;
    /// Reads the rows after those fetched (set at open when the query allows it).
    mutable TRowsAhead rowsAhead_;
    std::vector<std::string> aheadColumns_; ///< per result column: its BLOB table column, or empty
    std::int64_t rowsFetched_ = 0;          ///< rows the query's run has given the record set
    int aheadRowidColumn_ = -1;             ///< the result column holding the rowid, if any
    std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
    std::vector<sqlite3_value*> rowValues_; ///< the columns of the row being read
    std::vector<int> rowTypes_;             ///< their storage classes, as fetched
    /// A value of at least this many bytes leaves a buffer with SQLite worth giving back.
    static constexpr std::size_t kLargeValue = std::size_t(1) << 20;
    enum class LargeValue : unsigned char { None, ThisRow, Earlier };
    /// Per result column: whether SQLite holds a buffer of a large value read in this row or
    /// an earlier one; and how many columns do.
    std::vector<LargeValue> largeValues_;
    int largeBuffers_ = 0;
    bool rowHeld_ = false;    ///< the run found a row that the first fetch takes
    bool cursorDone_ = false; ///< the query delivered its last row
    std::string stepError_;   ///< a failed step ends the cursor; later fetches raise it again

    /// A row the statement gave before its fetch, or what its step met instead: the end of the
    /// rows, a failed step (with the connection's message then), a row that could not be read.
    struct RowAhead {
        enum class Kind { Row, Done, StepError, Failure };
        Kind kind = Kind::Row;
        TRecord values;
        std::optional<std::int64_t> rowid;
        std::string message;
        std::exception_ptr failure;
    };
    bool stepAhead_ = true;
    /// In the order stepped; at most a packet of entries, room for which is made before the
    /// first is stepped.
    std::vector<RowAhead> stepped_;
    TIdleWork stepper_{[this] { return stepAheadOnce(); }};
};

} // namespace blobview

#pragma once

#include "core/Component.h"
#include "store/BlobCache.h"
#include "store/BlobStream.h"
#include "store/DataEvent.h"
#include "store/Field.h"
#include "store/Record.h"
#include "store/RecordList.h"
#include "store/WakeCall.h"

#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace blobview {

class TDataSource;

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

/// One entry of the pending-changes list.
struct TPendingChange {
    enum class Kind { Modified, Inserted, Deleted };
    Kind kind;
    std::uint64_t recordId; ///< identity of the record (stable across list changes)
    /// Values before the first change (empty for inserted records). Picture bytes the record set
    /// left in the table stand as TStoredBlob: TDataSet::resolve() gives the bytes.
    TRecord oldValues;
};

/// A record set held in memory: the record list in arrival order, one current record, the
/// states closed, browse, edit and insert, the position flags, the record operations and the
/// notifications they send. Where the rows come from is the subclass's business.
class TDataSet : public TComponent {
public:
    explicit TDataSet(TComponent* owner = nullptr);
    ~TDataSet() override;

    // --- queries -----------------------------------------------------------------------
    bool active() const { return state_ != TDataSetState::dsInactive; }
    TDataSetState state() const { return state_; }
    bool bof() const { return bof_; } ///< at-beginning flag
    bool eof() const { return eof_; } ///< at-end flag
    bool isEmpty() const;             ///< both flags set and not inserting
    int recordCount() const;
    int recNo() const; ///< record number: 1-based; 0 closed, empty or inserting
    bool modified() const { return modified_; }
    virtual bool canModify() const = 0; ///< modifiable
    /// The one table the rows come from; empty when unknown or several.
    virtual std::string tableName() const { return {}; }
    bool allFetched() const { return allFetched_; }
    const std::vector<TPendingChange>& pendingChanges() const { return pending_; }
    /// Rows fetched in one packet.
    static constexpr int packetRecords() { return 10; }
    /// Bytes of binary large object and text values held by the record list and the values
    /// read again from the table (for measuring).
    std::size_t valueBytesHeld() const;
    /// How many bytes of values read again from the table are kept for further reads.
    std::size_t blobBudget() const { return blobCache_.budget(); }
    void setBlobBudget(std::size_t bytes) { blobCache_.setBudget(bytes); }
    /// Charges the values kept for further reads to `budget`, shared with the process's other
    /// holders of picture memory, in place of a budget of their own.
    void usePictureBudget(std::shared_ptr<TPictureBudget> budget) {
        blobCache_.usePictureBudget(std::move(budget));
    }

    // --- fields -------------------------------------------------------------------------
    const std::vector<std::unique_ptr<TField>>& fields() const { return fields_; }
    TField* findField(const std::string& name) const;   ///< without regard to case; null if none
    TField& fieldByName(const std::string& name) const; ///< throws the field-not-found error

    /// Values of the current record (the working record in the edit and insert states).
    /// With no current record every field reads as NULL. A value, never a reference: picture
    /// bytes are shared and stay alive for as long as the caller holds them.
    TFieldValue value(const TField& field) const;
    /// Answers without reading picture bytes left in the table.
    bool isNull(const TField& field) const;
    /// `value` as read for `field`: picture bytes left in the table are read (or taken from the
    /// values kept within the budget); anything else is `value` itself.
    TFieldValue resolve(const TFieldValue& value, const TField& field) const;
    /// The bytes of a binary large object field as a stream; null for a NULL value.
    std::unique_ptr<TBlobStream> createBlobStream(const TField& field) const;
    /// The bytes of binary large object `field` in the current record, without a copy, where
    /// the fetch lends them (see TSQLQuery::setLendFetchedBlobs): valid until the record set
    /// next fetches, refreshes or closes. Nothing when the value is not lent (NULL, or held by
    /// the record list: read it with createBlobStream), or no longer at hand.
    std::optional<std::span<const std::uint8_t>> lentBlob(const TField& field) const;
    /// The binary large object bytes of `field` in held record `recNo` (1-based), read without
    /// moving the current record, fetching rows or notifying; null when that record is not
    /// held, its value is no such bytes, or the field is not one of this record set's. Bytes
    /// left in the table are read again as `resolve` does (and throw as it does).
    TBlobData heldBlob(const TField& field, int recNo) const;
    /// The value of `field` in held record `recNo` as the record list holds it (bytes left in
    /// the table stay a TStoredBlob: nothing is read); NULL when that record is not held or the
    /// field is not one of this record set's.
    TFieldValue heldValue(const TField& field, int recNo) const;
    /// A guess at the binary large object bytes of `field` in the `count` rows that the next
    /// fetch would bring after the last row fetched, read without fetching, moving or
    /// notifying, and at most `budget` bytes in all (a value that would not fit, and all after
    /// it, is not read); null for a value that is no such bytes. Empty where the record set
    /// cannot tell (the default). Only a guess: use the bytes only where the same bytes turn
    /// up again. Never throws.
    virtual std::vector<TBlobData> picturesAfterFetched(const TField& /*field*/, int /*count*/,
                                                        std::size_t /*budget*/) const {
        return {};
    }
    /// Asks for `wake` to be called, once and on any thread, when picturesAfterFetched may give
    /// more than it gives now (the rows after those fetched are on the way). Never called by a
    /// record set that does not fetch ahead (the default).
    virtual void wakeWhenPicturesAfterArrive(std::shared_ptr<TWakeCall> /*wake*/) const {}
    /// Writes a field of the working record (edit and insert states only): sets modified and
    /// sends field changed naming the field.
    void setValue(const TField& field, TFieldValue value);

    // --- operations ---------------------------------------------------------------------
    void open();
    void close();
    void first();
    void prior();
    void next();
    void last();
    /// Makes held or not yet fetched record `recNo` (1-based) current, as that many next or
    /// prior moves would: rows not held yet are fetched in packets until it is (or the rows
    /// end, which leaves the last record current), and one current-record-moved notification
    /// follows.
    void moveTo(int recNo);
    /// Fetches one more packet of rows without moving the current record (nothing when all
    /// are fetched), followed by a data-set-changed notification; the rows fetched.
    int fetchMore();
    void insert();
    void append();
    void edit();
    void post();
    void cancel();
    void deleteRecord();
    void refresh();

private:
    friend class TDataSource;
    void attachDataSource(TDataSource* dataSource);
    void detachDataSource(TDataSource* dataSource);

protected:
    // --- what a subclass supplies -------------------------------------------------------
    /// Opens the cursor and describes the columns (the field descriptions).
    virtual std::vector<std::unique_ptr<TField>> openCursor() = 0;
    /// Fetches one row into `record`; false when the query has no more rows.
    virtual bool fetchRow(TRecord& record) = 0;
    /// Runs the query again for refresh; the fields stay the same.
    virtual void reopenCursor() = 0;
    virtual void closeCursor() noexcept = 0;
    /// Called after an operation that leaves the current record among the last rows fetched
    /// (see kAheadRows) while rows may follow: a record set may make the next packet ready
    /// now. What it readies is handed over only by fetchRow(), at the fetch, as ever.
    virtual void nearFetchedEnd() noexcept {}
    /// How close to the last row fetched the current record comes before nearFetchedEnd().
    static constexpr int kAheadRows = 3;
    /// Whether one of the record set's operations is under way (its notifications included).
    bool inOperation() const { return operationDepth_ > 0; }
    /// Reads again the bytes of a binary large object value that fetchRow() left in the table.
    virtual TBlobData readStoredBlob(const TStoredBlob& stored, const TField& field) const;
    /// The bytes of a value that fetchRow() lent, while they are at hand (none by default).
    virtual std::optional<std::span<const std::uint8_t>> lentBytes(const TStoredBlob& /*stored*/,
                                                                   const TField& /*field*/) const {
        return std::nullopt;
    }
    /// Rows fetched by one fetch: a packet (packetRecords), or fewer for a record set that
    /// lends what it fetches.
    virtual int rowsPerFetch() const { return packetRecords(); }
    /// Keeps the bytes of a value that fetchRow() leaves in the table among the values kept for
    /// further reads, when a whole packet of such values fits the budget; `field` is the
    /// field's index.
    void keepFetchedBlob(const TStoredBlob& stored, int field, TBlobData bytes) const;
    /// Whether keepFetchedBlob would keep a value of `size` bytes.
    bool keepsFetchedBlob(std::size_t size) const {
        return size <= blobCache_.budget() / packetRecords();
    }
    /// The name used in record-set-prefixed messages.
    std::string prefixed(const std::string& message) const { return name() + " : " + message; }

    /// Sends a notification to every attached data source. Every data source and control is
    /// told even when one raises an error; the first error travels on. Inside an operation,
    /// errors raised by notifications that follow the change are held back until the operation
    /// has sent all of them (the change stands); browse-mode check and record about to be
    /// written come before a change, so an error there stops the operation, and so does an
    /// error of the post or cancel that leaves the edit or insert state before a move, insert,
    /// edit or refresh (the post or cancel stands, the operation does not happen).
    void notify(TDataEvent event, TField* field = nullptr);

private:
    template <class Body> void operation(Body&& body);
    void checkActive() const;
    void checkBrowseMode(); ///< leaving the edit or insert state
    void doPost();
    void doCancel();
    void doAppend();
    int fetchPacket();
    void notePending(TPendingChange::Kind kind, std::uint64_t id, const TRecord& values);
    void settleFlags();         ///< both set when empty, both cleared otherwise
    void readyAhead() noexcept; ///< nearFetchedEnd() when the current record is near the end
    void dropFields() noexcept;
    std::size_t indexOf(const TField& field) const;             ///< refuses a field of another set
    const TFieldValue& currentValue(const TField& field) const; ///< as the record list holds it
    void holdStoredBytes(TRecord& record) const; ///< picture bytes left in the table, read in

    // (implementation state; see DataSet.cpp)
    struct Row {
        Row() = default;
        Row(std::uint64_t rowId, TRecord rowValues) : id(rowId), values(std::move(rowValues)) {}
        /// A record of `count` NULL values.
        Row(std::uint64_t rowId, std::size_t count) : id(rowId), values(count) {}
        std::uint64_t id = 0;
        TRecord values;
    };
    TDataSetState state_ = TDataSetState::dsInactive;
    bool bof_ = true;
    bool eof_ = true;
    bool modified_ = false;
    bool allFetched_ = false;
    std::vector<std::unique_ptr<TField>> fields_;
    TRecordList<Row> rows_; ///< the record list "DEFAULT_ORDER", in arrival order
    std::ptrdiff_t current_ = -1;
    Row working_; ///< the working record in the edit and insert states
    std::ptrdiff_t insertAt_ = -1;
    std::uint64_t nextId_ = 1;
    std::vector<TPendingChange> pending_;
    std::unordered_map<std::uint64_t, std::size_t> pendingIndex_; ///< record id -> entry
    std::vector<TDataSource*> dataSources_;
    int operationDepth_ = 0;
    std::exception_ptr heldBackError_;
    mutable TBlobCache blobCache_; ///< bytes read again from the table, within the budget
};

} // namespace blobview

/*
 * Keeps the rows fetched so far, a current position among them and one working copy of the record
 * being edited or inserted. Rows arrive in packets through fetchRow; reads use the working copy
 * during an edit and the row list otherwise. Moves and changes run inside operation, which holds
 * back errors from listeners until the change is complete. Most of them first settle an open edit
 * through checkBrowseMode. Posted changes and deletions are noted in a pending list, and refresh
 * refuses to run while that list has entries.
 */
#include "store/DataSet.h"

#include "core/Errors.h"
#include "core/FirstError.h"
#include "core/Links.h"
#include "core/Text.h"
#include "store/DataSource.h"
#include "store/Teardown.h"
#include "store/dbconst.h"

#include <algorithm>
#include <utility>

namespace blobview {

using Event = TDataEvent;

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

TDataSet::~TDataSet() {
    // A subclass closes itself while it still can; this only covers one that did not.
    if (active()) {
        // The state and rows go first, so a listener hearing Closed already finds the record set
        // closed.
        state_ = TDataSetState::dsInactive;
        rows_.clear();
        tearDown([&] { notify(Event::Closed); });
    }
    // A data source may outlive the record set, so its pointer back is cleared here.
    for (TDataSource* source : dataSources_)
        source->dataSet_ = nullptr;
    dataSources_.clear();
}

// --- queries -------------------------------------------------------------------------------

bool TDataSet::isEmpty() const {
    // insert() on an empty record set leaves both flags set, so the state has to be tested too;
    // deleteRecord relies on this to reach its cancel branch.
    return bof_ && eof_ && state_ != TDataSetState::dsInsert;
}

// Counts the rows fetched so far, which may be fewer than the query yields.
int TDataSet::recordCount() const {
    return static_cast<int>(rows_.size());
}

int TDataSet::recNo() const {
    if (!active() || rows_.empty() || state_ == TDataSetState::dsInsert || current_ < 0)
        return 0;
    // The position in the list, counted from 1; the index gives it without walking the list.
    return static_cast<int>(current_) + 1;
}

std::size_t TDataSet::valueBytesHeld() const {
    std::size_t total = blobCache_.bytesHeld();
    // References to bytes left in the table add nothing here; what was read for them is counted
    // through the cache.
    rows_.forEach([&](const Row& row) {
        for (const TFieldValue& v : row.values) {
            if (const auto* blob = std::get_if<TBlobData>(&v); blob && *blob)
                total += (*blob)->size();
            else if (const auto* text = std::get_if<std::string>(&v))
                total += text->size();
        }
    });
    return total;
}

// --- fields --------------------------------------------------------------------------------

TField* TDataSet::findField(const std::string& name) const {
    for (const auto& field : fields_)
        if (sameText(field->fieldName(), name))
            return field.get();
    return nullptr;
}

TField& TDataSet::fieldByName(const std::string& name) const {
    if (TField* field = findField(name))
        return *field;
    throw EDatabaseError(prefixed(formatMessage(dbconst::sfieldnotfound, {name})));
}

std::size_t TDataSet::indexOf(const TField& field) const {
    // Found by address: a field of another record set is refused by its name.
    auto it = std::find_if(fields_.begin(), fields_.end(),
                           [&](const auto& f) { return f.get() == &field; });
    if (it == fields_.end())
        throw EDatabaseError(prefixed(formatMessage(dbconst::sforeignfield, {field.fieldName()})));
    return static_cast<std::size_t>(it - fields_.begin());
}

const TFieldValue& TDataSet::currentValue(const TField& field) const {
    // Static, so the reference returned when there is no record outlives the call. Any other
    // reference returned points into working_ or rows_ and is good only until those change.
    static const TFieldValue kNull;
    const std::size_t index = indexOf(field);
    const TRecord* record = nullptr;
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)
        record = &working_.values;
    else if (current_ >= 0 && current_ < static_cast<std::ptrdiff_t>(rows_.size()))
        record = &rows_[static_cast<std::size_t>(current_)].values;
    if (!record || index >= record->size())
        return kNull;
    return (*record)[index];
}

TFieldValue TDataSet::value(const TField& field) const {
    return resolve(currentValue(field), field);
}

bool TDataSet::isNull(const TField& field) const {
    return std::holds_alternative<std::monostate>(currentValue(field));
}

TFieldValue TDataSet::resolve(const TFieldValue& value, const TField& field) const {
    const auto* stored = std::get_if<TStoredBlob>(&value);
    if (!stored)
        return value;
    indexOf(field);   // the field says which column to read: it must be one of ours
    if (stored->lent) // copied while at hand, never kept beyond
        return readStoredBlob(*stored, field);
    // The field index is part of the cache key, so two blob columns of the same row are kept
    // apart.
    if (TBlobData kept = blobCache_.find(*stored, field.index()))
        return kept;
    TBlobData bytes = readStoredBlob(*stored, field);
    blobCache_.keep(*stored, field.index(), bytes);
    return bytes;
}

std::optional<std::span<const std::uint8_t>> TDataSet::lentBlob(const TField& field) const {
    const auto* stored = std::get_if<TStoredBlob>(&currentValue(field));
    if (!stored || !stored->lent)
        return std::nullopt;
    return lentBytes(*stored, field);
}

TBlobData TDataSet::readStoredBlob(const TStoredBlob&, const TField& field) const {
    // Only a record set whose rows leave bytes in the table reads them again.
    throw EDatabaseError(prefixed(formatMessage(dbconst::snoblobvalue, {field.fieldName()})));
}

void TDataSet::keepFetchedBlob(const TStoredBlob& stored, int field, TBlobData bytes) const {
    if (bytes && keepsFetchedBlob(bytes->size()))
        blobCache_.keep(stored, field, std::move(bytes));
}

void TDataSet::holdStoredBytes(TRecord& record) const {
    // Bounded by both sizes, as a field is needed for each value. If a read throws, the values
    // before it are already replaced by their bytes and the rest are still references.
    for (std::size_t i = 0; i < record.size() && i < fields_.size(); ++i)
        if (std::holds_alternative<TStoredBlob>(record[i]))
            record[i] = resolve(record[i], *fields_[i]);
}

// A null value gives a null pointer instead of an empty stream. A blob shares its bytes with the
// stream, a text is copied into a new buffer, and a number is refused with an error.
std::unique_ptr<TBlobStream> TDataSet::createBlobStream(const TField& field) const {
    const TFieldValue v = value(field);
    if (std::holds_alternative<std::monostate>(v))
        return nullptr;
    if (const auto* blob = std::get_if<TBlobData>(&v))
        return *blob ? std::make_unique<TBlobStream>(*blob) : nullptr;
    if (const auto* text = std::get_if<std::string>(&v))
        return std::make_unique<TBlobStream>(
            std::make_shared<const TBytes>(text->begin(), text->end()));
    throw EDatabaseError(prefixed(formatMessage(dbconst::snoblobvalue, {field.fieldName()})));
}

// Looks at the row list even during an edit, so it gives the posted value and not the one being
// typed. A foreign field or a number out of range gives null instead of an error, and the result
// may still be a reference to bytes in the table. Record 3 is rows_[2].
TFieldValue TDataSet::heldValue(const TField& field, int recNo) const {
    const auto it = std::find_if(fields_.begin(), fields_.end(),
                                 [&](const auto& f) { return f.get() == &field; });
    if (it == fields_.end() || recNo < 1 || recNo > static_cast<int>(rows_.size()))
        return {};
    const TRecord& values = rows_[static_cast<std::size_t>(recNo - 1)].values;
    const auto index = static_cast<std::size_t>(it - fields_.begin());
    return index < values.size() ? values[index] : TFieldValue{};
}

TBlobData TDataSet::heldBlob(const TField& field, int recNo) const {
    const TFieldValue held = heldValue(field, recNo);
    // Returning here also keeps a foreign field away from resolve, which would throw for a stored
    // reference.
    if (std::holds_alternative<std::monostate>(held))
        return nullptr;
    const TFieldValue v = resolve(held, field);
    const auto* blob = std::get_if<TBlobData>(&v);
    return blob ? *blob : nullptr;
}

void TDataSet::setValue(const TField& field, TFieldValue value) {
    operation([&] {
        if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
            throw EDatabaseError(prefixed(formatMessage(dbconst::snotediting, {name()})));
        // Both checks come before the write, so a refused field or value leaves the working record
        // and modified_ as they were.
        const std::size_t index = indexOf(field);
        if (std::holds_alternative<TStoredBlob>(value))
            throw EDatabaseError(
                prefixed(formatMessage(dbconst::sstoredblobwrite, {field.fieldName()})));
        working_.values[index] = std::move(value);
        modified_ = true;
        notify(Event::FieldChanged, fields_[index].get());
    });
}

// --- notifications -------------------------------------------------------------------------

void TDataSet::attachDataSource(TDataSource* dataSource) {
    addLink(dataSources_, dataSource);
}

void TDataSet::detachDataSource(TDataSource* dataSource) {
    std::erase(dataSources_, dataSource);
}

void TDataSet::notify(TDataEvent event, TField* field) {
    // Each source is told even when one before it threw; only the first error is kept.
    TFirstError failure;
    forEachLinked(dataSources_, [&](TDataSource* source) {
        failure.attempt([&] { source->dataEvent(event, field); });
    });
    const std::exception_ptr first = failure.error();
    if (!first)
        return;
    // These two events come before a change, so their error is thrown at once and can still
    // prevent it. For the others the change has already happened: inside an operation the error
    // waits, so a failure at StateChanged still lets DataSetChanged go out.
    const bool beforeChange = event == Event::CheckBrowseMode || event == Event::UpdateRecord;
    if (beforeChange || operationDepth_ == 0)
        std::rethrow_exception(first);
    if (!heldBackError_)
        heldBackError_ = first;
}

template <class Body> void TDataSet::operation(Body&& body) {
    // A listener may call back into the record set and so nest operations. Only the outermost one,
    // where the depth returns to 0, reads ahead and reports the error held back.
    ++operationDepth_;
    try {
        body();
    } catch (...) {
        if (--operationDepth_ == 0)
            heldBackError_ = nullptr; // the error that stopped the operation is the one to tell
        throw;
    }
    if (--operationDepth_ != 0)
        return;
    // Runs before the rethrow, so a failing listener does not stop the reading ahead.
    readyAhead();
    if (heldBackError_)
        std::rethrow_exception(std::exchange(heldBackError_, nullptr));
}

// --- helpers -------------------------------------------------------------------------------

void TDataSet::checkActive() const {
    if (!active())
        throw EDatabaseError(dbconst::sinactivedataset);
}

// An exception leaving nearFetchedEnd would end the program because of the noexcept, so that call
// must deal with its own failures. If kAheadRows were 50 with 100 rows held, it would be called
// from index 50 onwards.
void TDataSet::readyAhead() noexcept {
    if (state_ == TDataSetState::dsBrowse && !allFetched_ && current_ >= 0 &&
        current_ + kAheadRows >= static_cast<std::ptrdiff_t>(rows_.size()))
        nearFetchedEnd();
}

void TDataSet::settleFlags() {
    // With rows the position is on a record and both flags are clear; without rows both are set.
    bof_ = eof_ = rows_.empty();
}

// Only a failed attempt to get a row sets allFetched_. At 100 rows per packet, 250 rows come as
// 100, 100 and 50, while 200 rows need a third call that returns 0.
int TDataSet::fetchPacket() {
    if (allFetched_)
        return 0;
    int fetched = 0;
    const int rows = rowsPerFetch();
    while (fetched < rows) {
        // The row is read where the record list keeps it, and taken back if there is none.
        Row& row = rows_.emplace_back(nextId_, fields_.size());
        bool got = false;
        try {
            got = fetchRow(row.values);
        } catch (...) {
            // Takes back the partly filled row; the rows read before it in this packet stay.
            rows_.pop_back();
            throw;
        }
        if (!got) {
            rows_.pop_back();
            allFetched_ = true;
            break;
        }
        // Counted only after success, so a row taken back uses up no id.
        ++nextId_;
        ++fetched;
    }
    return fetched;
}

void TDataSet::notePending(TPendingChange::Kind kind, std::uint64_t id, const TRecord& values) {
    // The entry keeps the values from before the first change: after two edits and a deletion it
    // still holds the original ones, now marked Deleted. An inserted record has no earlier values
    // and gets an empty record. The index stores positions in pending_, which hold because entries
    // are only appended, and the two are cleared together.
    auto it = pendingIndex_.find(id);
    if (it == pendingIndex_.end()) {
        pendingIndex_.emplace(id, pending_.size());
        pending_.push_back({kind, id, kind == TPendingChange::Kind::Inserted ? TRecord{} : values});
        return;
    }
    // A record keeps its one entry; only a deletion changes what it says.
    if (kind == TPendingChange::Kind::Deleted)
        pending_[it->second].kind = TPendingChange::Kind::Deleted;
}

void TDataSet::dropFields() noexcept {
    fields_.clear();
}

// Ends an open edit, posting it when a value was written and cancelling it otherwise, so that
// callers can go on from the browse state.
void TDataSet::checkBrowseMode() {
    notify(Event::CheckBrowseMode);
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        return;
    // Sent before modified_ is read, so a value that a listener writes in answer makes the record
    // count as changed and get posted.
    notify(Event::UpdateRecord);
    // The post or cancel stands with all its notifications sent; an error one of them raised
    // then stops the operation that left the state, before it changes anything.
    const std::exception_ptr earlier = std::exchange(heldBackError_, nullptr);
    if (modified_)
        doPost();
    else
        doCancel();
    // Restores the error held before the post or cancel; when there are two, the earlier one is
    // thrown.
    const std::exception_ptr failed = std::exchange(heldBackError_, earlier);
    if (failed)
        std::rethrow_exception(earlier ? earlier : failed);
}

void TDataSet::doPost() {
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        throw EDatabaseError(prefixed(formatMessage(dbconst::snotediting, {name()})));
    // An error from either notification leaves at once, with the edit still open and nothing
    // written.
    notify(Event::UpdateRecord);
    notify(Event::CheckBrowseMode);
    if (state_ == TDataSetState::dsInsert) {
        // Rows may have been fetched since the insert began, so the stored position is fitted to
        // the present size. Position 2 pushes the old row 2 to 3; a position equal to the size
        // adds at the end.
        const std::ptrdiff_t at =
            std::clamp<std::ptrdiff_t>(insertAt_, 0, std::ptrdiff_t(rows_.size()));
        // Read before working_ is moved from on the next line.
        const std::uint64_t id = working_.id;
        rows_.insert(static_cast<std::size_t>(at), std::move(working_));
        current_ = at;
        notePending(TPendingChange::Kind::Inserted, id, {});
    } else {
        // A changed record keeps all its bytes: those still in the table are read in first.
        holdStoredBytes(working_.values);
        Row& row = rows_[static_cast<std::size_t>(current_)];
        // Must run before the row is overwritten, as it copies the old values. The reading above
        // comes earlier still, so a failed read leaves the edit open and no pending entry behind.
        notePending(TPendingChange::Kind::Modified, row.id, row.values);
        row.values = std::move(working_.values);
    }
    working_ = Row{};
    insertAt_ = -1;
    state_ = TDataSetState::dsBrowse;
    modified_ = false;
    // At least one row exists now, so neither flag can stand for an empty record set.
    bof_ = eof_ = false;
    notify(Event::StateChanged);
    notify(Event::DataSetChanged);
}

void TDataSet::doCancel() {
    // Without an open edit this does nothing, whereas doPost throws.
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        return;
    notify(Event::CheckBrowseMode);
    working_ = Row{};
    insertAt_ = -1;
    state_ = TDataSetState::dsBrowse;
    modified_ = false;
    // current_ was never moved by the insert or edit, so the old record is current again; after an
    // insert into an empty record set both flags are set once more.
    settleFlags();
    notify(Event::StateChanged);
    notify(Event::DataSetChanged);
}

void TDataSet::doAppend() {
    checkBrowseMode();
    if (!canModify())
        throw EDatabaseError(prefixed(dbconst::sdatasetreadonly));
    // The id comes from the same counter as those of fetched rows, so the two cannot collide; a
    // cancelled insert merely leaves a number unused.
    working_ = Row{nextId_++, TRecord(fields_.size())};
    // The end means the end of the rows held now: with 100 of 250 fetched, the new record is
    // posted at index 100 and later packets follow it.
    insertAt_ = static_cast<std::ptrdiff_t>(rows_.size());
    state_ = TDataSetState::dsInsert;
    modified_ = false;
    bof_ = false;
    eof_ = true;
    notify(Event::StateChanged);
    notify(Event::DataSetChanged);
}

// --- open and close ------------------------------------------------------------------------

void TDataSet::open() {
    if (active())
        return;
    operation([&] {
        try {
            // The fields must be there before the first packet, since fetchPacket sizes each row
            // by their number.
            fields_ = openCursor();
            rows_.clear();
            pending_.clear();
            pendingIndex_.clear();
            allFetched_ = false;
            fetchPacket();
        } catch (...) {
            // state_ is not set until the first packet is in, so after this cleanup a failed open
            // leaves the record set closed.
            rows_.clear();
            closeCursor();
            dropFields();
            throw;
        }
        current_ = rows_.empty() ? -1 : 0;
        bof_ = true;
        eof_ = rows_.empty();
        modified_ = false;
        state_ = TDataSetState::dsBrowse;
        notify(Event::Opened);
    });
}

void TDataSet::close() {
    if (!active())
        return;
    // No post and no cancel: an unposted edit goes with everything else.
    state_ = TDataSetState::dsInactive;
    working_ = Row{};
    insertAt_ = -1;
    modified_ = false;
    rows_.clear();
    blobCache_.clear();
    pending_.clear();
    pendingIndex_.clear();
    current_ = -1;
    bof_ = eof_ = true;
    allFetched_ = false;
    closeCursor();
    // Drops the fields when the function ends, even if a listener throws, so listeners hearing
    // Closed can still use the field objects.
    struct FieldsGo {
        TDataSet& set;
        ~FieldsGo() { set.dropFields(); }
    } fieldsGo{*this};
    operation([&] { notify(Event::Closed); });
}

// --- moves ---------------------------------------------------------------------------------

void TDataSet::first() {
    operation([&] {
        checkActive();
        checkBrowseMode();
        current_ = rows_.empty() ? -1 : 0;
        bof_ = true;
        eof_ = rows_.empty();
        notify(Event::DataSetChanged);
    });
}

void TDataSet::last() {
    operation([&] {
        checkActive();
        checkBrowseMode();
        // Fetches all remaining rows into memory, as the last one cannot be known sooner.
        while (!allFetched_)
            fetchPacket();
        // Without rows this gives 0 - 1 = -1, the value for no current record.
        current_ = static_cast<std::ptrdiff_t>(rows_.size()) - 1;
        eof_ = true;
        bof_ = rows_.empty();
        notify(Event::DataSetChanged);
    });
}

void TDataSet::next() {
    operation([&] {
        checkActive();
        checkBrowseMode();
        if (eof_)
            return;
        // Fetches only when standing on the last held row, and before anything is changed, so a
        // failed read leaves the position and flags alone.
        if (current_ + 1 >= static_cast<std::ptrdiff_t>(rows_.size()) && !allFetched_)
            fetchPacket();
        bof_ = false;
        // Past the end the position stays on the last record: with 3 rows and index 2, the index
        // remains 2 and eof_ is set, and a further call returns at once.
        if (current_ + 1 < static_cast<std::ptrdiff_t>(rows_.size()))
            ++current_;
        else
            eof_ = true;
        notify(Event::CurrentMoved);
    });
}

void TDataSet::moveTo(int recNo) {
    operation([&] {
        checkActive();
        checkBrowseMode();
        while (recNo > static_cast<int>(rows_.size()) && !allFetched_)
            fetchPacket();
        if (rows_.empty())
            return;
        // A number out of range goes to the nearest record: 0 becomes the first, and 500 of 250
        // becomes record 250 at index 249. An empty record set has returned above without a
        // notification.
        current_ = std::clamp<std::ptrdiff_t>(recNo, 1, std::ptrdiff_t(rows_.size())) - 1;
        bof_ = eof_ = false;
        notify(Event::CurrentMoved);
    });
}

int TDataSet::fetchMore() {
    int fetched = 0;
    operation([&] {
        // There is no checkBrowseMode here: rows only join at the end, so current_, insertAt_ and
        // an open edit remain valid.
        checkActive();
        if (allFetched_)
            return;
        // Rows not all fetched means the end flag is clear: the flags stay as they are.
        fetched = fetchPacket();
        notify(Event::DataSetChanged);
    });
    return fetched;
}

void TDataSet::prior() {
    operation([&] {
        checkActive();
        checkBrowseMode();
        if (bof_)
            return;
        // Coming back from the end still steps one record: with 3 rows and index 2 the result is
        // index 1. At index 0 the position stays and bof_ is set instead.
        eof_ = false;
        if (current_ > 0)
            --current_;
        else
            bof_ = true;
        notify(Event::CurrentMoved);
    });
}

// --- record operations ---------------------------------------------------------------------

void TDataSet::insert() {
    operation([&] {
        checkActive();
        checkBrowseMode();
        if (!canModify())
            throw EDatabaseError(prefixed(dbconst::sdatasetreadonly));
        working_ = Row{nextId_++, TRecord(fields_.size())};
        // The new record will stand before the current one, but rows_ and current_ change only
        // when it is posted.
        insertAt_ = rows_.empty() ? 0 : current_;
        state_ = TDataSetState::dsInsert;
        modified_ = false;
        if (!rows_.empty())
            bof_ = false;
        notify(Event::StateChanged);
        notify(Event::DataSetChanged);
    });
}

void TDataSet::append() {
    operation([&] {
        checkActive();
        doAppend();
    });
}

void TDataSet::edit() {
    operation([&] {
        checkActive();
        if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)
            return;
        checkBrowseMode();
        if (!canModify())
            throw EDatabaseError(prefixed(dbconst::sdatasetreadonly));
        if (rows_.empty()) {
            doAppend();
            return;
        }
        // A copy, so cancelling needs only to drop it. References to bytes in the table are copied
        // as references and read in when the record is posted.
        working_ = rows_[static_cast<std::size_t>(current_)];
        state_ = TDataSetState::dsEdit;
        modified_ = false;
        notify(Event::StateChanged);
        notify(Event::RecordChanged);
    });
}

void TDataSet::post() {
    // Needs no checkActive, since doPost refuses every state other than edit and insert.
    operation([&] { doPost(); });
}

void TDataSet::cancel() {
    operation([&] { doCancel(); });
}

void TDataSet::deleteRecord() {
    operation([&] {
        checkActive();
        if (!canModify())
            throw EDatabaseError(prefixed(dbconst::sdatasetreadonly));
        if (isEmpty())
            throw EDatabaseError(prefixed(dbconst::sdatasetempty));
        // A record not yet posted is not in rows_, so deleting it is the same as cancelling it.
        if (state_ == TDataSetState::dsInsert) {
            doCancel();
            return;
        }
        // Only the notification is sent, not checkBrowseMode: an open edit of the record is
        // dropped rather than posted first.
        notify(Event::CheckBrowseMode);
        const bool wasEditing = state_ == TDataSetState::dsEdit;
        Row& row = rows_[static_cast<std::size_t>(current_)];
        // Must come before the erase, which ends the row that the reference stands for.
        notePending(TPendingChange::Kind::Deleted, row.id, row.values);
        rows_.erase(static_cast<std::size_t>(current_));
        working_ = Row{};
        state_ = TDataSetState::dsBrowse;
        modified_ = false;

        // The record that followed becomes current; when the deleted one was the last held and
        // rows remain unread, the next packet brings that follower.
        TFirstError fetchFailure;
        // With 100 rows held, deleting index 99 leaves 99; the packet then brings the follower to
        // index 99. If all was fetched already, the index falls back to 98, and to -1 when the
        // only row was deleted.
        if (current_ >= static_cast<std::ptrdiff_t>(rows_.size()) && !allFetched_)
            fetchFailure.attempt([&] { fetchPacket(); });
        if (current_ >= static_cast<std::ptrdiff_t>(rows_.size()))
            current_ = static_cast<std::ptrdiff_t>(rows_.size()) - 1;
        settleFlags();
        if (wasEditing)
            notify(Event::StateChanged);
        notify(Event::DataSetChanged);
        // The deletion stands even if the fetch failed, so that error is thrown only after the
        // listeners have been told.
        fetchFailure.rethrow();
    });
}

void TDataSet::refresh() {
    operation([&] {
        checkActive();
        checkBrowseMode();
        // Pending entries name rows by id, and rows fetched again get new ids, so the link would
        // be lost. An edit that checkBrowseMode has just posted counts as well.
        if (!pending_.empty())
            throw EDatabaseError(dbconst::serrapplyupdbeforerefresh);
        rows_.clear();
        allFetched_ = false;
        current_ = -1;
        // On failure the record set stays open with what it holds; the controls still hear
        // of it.
        TFirstError queryFailure;
        queryFailure.attempt([&] {
            reopenCursor();
            fetchPacket();
        });
        // The old position is not restored: the first row becomes current, or none when nothing
        // could be read.
        current_ = rows_.empty() ? -1 : 0;
        settleFlags();
        notify(Event::DataSetChanged);
        queryFailure.rethrow();
    });
}

} // namespace blobview

/*
 * Runs a query through a server-side cursor and hands out its rows from packets of FETCH results.
 * Opening connects, starts the transaction, declares the cursor and fetches the first packet,
 * whose column descriptions give the fields. A picture that can be read again is kept as its
 * length and CRC-32, beside an index into rowKeys_ for bytea or the oid for a large object;
 * readStoredBlob fetches the bytes back and holds them to both. A FETCH sent ahead through ahead_
 * replaces the statement the next packet would send.
 */
#include "store/PgQuery.h"

#include "core/Errors.h"
#include "core/Links.h"
#include "core/Text.h"
#include "store/PgConnection.h"
#include "store/PgFieldTypes.h"
#include "store/PgLargeObject.h"
#include "store/PgRelation.h"
#include "store/PgTransaction.h"
#include "store/Teardown.h"
#include "store/dbconst.h"
#include "store/pgconst.h"

#include <algorithm>
#include <libdeflate.h>

namespace blobview {

namespace {

std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size) {
    // An empty value may come with a null pointer, for which libdeflate returns the starting CRC
    // instead of carrying on from crc. The address of a real byte avoids that.
    static const unsigned char nothing = 0;
    return libdeflate_crc32(crc, size ? data : &nothing, size);
}

} // namespace

TPQQuery::TPQQuery(TComponent* owner) : TDataSet(owner) {}

TPQQuery::~TPQQuery() {
    // Closing comes first, because closeCursor needs database_ to send its CLOSE; only then are
    // the links undone.
    tearDown([&] { close(); });
    setDatabase(nullptr);
    setTransaction(nullptr);
}

void TPQQuery::setActive(bool active) {
    // While loading, the links to the connection and the transaction may not be set yet, so the
    // wish is kept for loaded().
    if (loading()) {
        activateWhenLoaded_ = active;
        return;
    }
    if (active)
        open();
    else
        close();
}

void TPQQuery::setDatabase(TPQConnection* database) {
    repoint(database_, database, this, &TPQConnection::detachDataSet,
            &TPQConnection::attachDataSet);
}

void TPQQuery::setTransaction(TPQTransaction* transaction) {
    repoint(transaction_, transaction, this, &TPQTransaction::detachDataSet,
            &TPQTransaction::attachDataSet);
}

void TPQQuery::loaded() {
    TDataSet::loaded();
    if (activateWhenLoaded_) {
        // Cleared before opening, so that an open() that throws leaves no stale wish behind.
        activateWhenLoaded_ = false;
        open();
    }
}

TPQConnection& TPQQuery::connection() const {
    if (!database_)
        throw EDatabaseError(prefixed(dbconst::snodatabase));
    return *database_;
}

// A table name takes precedence over the SQL lines. These are joined with line ends, so that a
// "--" comment ends with its own line.
std::string TPQQuery::selectText() const {
    if (!tableName_.empty())
        return "SELECT * FROM " + quotedRelation(connection(), tableName_);
    std::string text;
    for (const std::string& line : sql_)
        text += line + "\n";
    // A statement end would end the cursor's declaration.
    while (!text.empty() && std::string_view("\n\r\t ;").find(text.back()) != std::string::npos)
        text.pop_back();
    return text;
}

// --- opening -------------------------------------------------------------------------------

std::vector<std::unique_ptr<TField>> TPQQuery::openCursor() {
    TPQConnection& db = connection();
    // The query's own transaction goes before the connection's default one.
    TPQTransaction* transaction = transaction_ ? transaction_ : db.transaction();
    if (!transaction)
        throw EDatabaseError(prefixed(dbconst::snotransaction));
    db.connect();
    // The cursor is declared without WITH HOLD, so it exists only inside a transaction, and that
    // needs the connection first.
    transaction->start();
    declare();

    types_.clear();
    fieldDefs_.clear();
    std::vector<std::unique_ptr<TField>> fields;
    // The first packet describes the columns even when it has no rows, so an empty result still
    // gets its fields.
    const PGresult* result = packet_.get();
    for (int i = 0; i < PQnfields(result); ++i) {
        const Oid type = PQftype(result, i);
        const TColumnKind kind = pgColumnKind(type, PQfmod(result, i));
        types_.push_back(type);
        fieldDefs_.push_back({PQfname(result, i), kind.type, -1, kind.size});
        fields.push_back(std::make_unique<TField>(PQfname(result, i), kind.type, kind.size, i));
    }
    // Needs both types_ and the first packet, so it runs after the loop; the key columns it finds
    // are then marked on the fields.
    planReread();
    for (int k : reread_.keyColumns)
        fields[static_cast<std::size_t>(k)]->setKey(true);
    return fields;
}

// Declares the cursor and fetches its first packet. Used for opening and reopening alike, so it
// resets only the cursor's own state and leaves rowKeys_, types_ and reread_ as they are.
void TPQQuery::declare() {
    TPQConnection& db = connection();
    const std::string select = selectText();
    if (select.empty())
        throw EDatabaseError(prefixed(dbconst::snoquery));
    cursor_ = db.quoteIdentifier(name().empty() ? "blobview" : name());
    db.execute("DECLARE " + cursor_ + " NO SCROLL CURSOR FOR " + select);
    cursorDone_ = false;
    fetchError_.clear();
    fetchPacket();
}

// One text for the fetch and the statement sent ahead, so that either brings the same rows.
std::string TPQQuery::fetchText() const {
    return "FETCH " + std::to_string(packetRecords()) + " FROM " + cursor_;
}

void TPQQuery::fetchPacket() {
    // The old packet goes before the new one is requested, so that two packets of pictures are not
    // held by this method at once.
    packet_.reset();
    packetRow_ = 0;
    // Keys added from here on belong to the new packet: its first kept row gets index packetKeys_,
    // and packetKeyRows_ maps the distance from there to the row in the packet.
    packetKeys_ = rowKeys_.size();
    packetKeyRows_.clear();
    TPQConnection& db = connection();
    // A FETCH sent ahead is this very fetch: its result, or its error, counts from here.
    packet_ = ahead_.sent() ? db.takeAhead(ahead_) : db.execute(fetchText(), {}, 1);
    // A short packet is the last: no statement is sent for a packet that would be empty.
    if (PQntuples(packet_.get()) < packetRecords())
        cursorDone_ = true;
}

// Decides whether bytea values can be dropped after the fetch and read again by primary key. It
// builds the statement's tail, the key columns and their types; each early return leaves reread_
// empty, and readRow then holds the bytes themselves.
void TPQQuery::planReread() {
    reread_ = {};
    const PGresult* result = packet_.get();
    const int count = PQnfields(result);
    Oid table = InvalidOid;
    for (int i = 0; i < count; ++i)
        if (types_[static_cast<std::size_t>(i)] == pgtype::kBytea) {
            // A column that is not a plain table column has no table OID and could not be selected
            // again by key.
            const Oid from = PQftable(result, i);
            if (from == InvalidOid || (table != InvalidOid && from != table))
                return; // a computed column, or bytes of more than one table
            table = from;
        }
    if (!readBlobsOnDemand_ || table == InvalidOid)
        return;
    TPQConnection& db = connection();
    // One statement: the relation's names and its columns, each marked when it is a column of
    // the primary key.
    const TPgResult columns =
        db.execute("SELECT n.nspname, c.relname, a.attnum, a.attname, "
                   "coalesce(a.attnum = ANY(i.indkey), false) FROM pg_catalog.pg_class c "
                   "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                   "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 "
                   "AND NOT a.attisdropped "
                   "LEFT JOIN pg_catalog.pg_index i ON i.indrelid = c.oid AND i.indisprimary "
                   "WHERE c.oid = $1::oid ORDER BY a.attnum",
                   {oidText(table)});
    const PGresult* catalog = columns.get();
    // Finds the result column showing a table column, by its number rather than its name, since
    // the query may rename it. When a column is selected twice the first one counts; -1 means it
    // is not selected.
    const auto columnOf = [&](const std::string& attnum) {
        for (int i = 0; i < count; ++i)
            if (PQftable(result, i) == table && std::to_string(PQftablecol(result, i)) == attnum)
                return i;
        return -1;
    };
    // The catalog has no such relation, so there is no name to read from.
    if (PQntuples(catalog) == 0)
        return;
    TReread plan;
    plan.from = " FROM " + db.quoteIdentifier(PQgetvalue(catalog, 0, 0)) + "." +
                db.quoteIdentifier(PQgetvalue(catalog, 0, 1)) + " WHERE ";
    // One entry for each result column; an empty name means that its bytes are held. The second
    // copy of a bytea column selected twice stays empty too.
    plan.column.assign(static_cast<std::size_t>(count), std::string());
    for (int r = 0; r < PQntuples(catalog); ++r) {
        const int column = columnOf(PQgetvalue(catalog, r, 2));
        const std::string name = db.quoteIdentifier(PQgetvalue(catalog, r, 3));
        if (PQgetvalue(catalog, r, 4)[0] == 't') {
            if (column < 0)
                return; // a row the query gives cannot be named
            // Parameters are numbered in the order the key columns are added, and keyColumns and
            // keyTypes grow in step with them. A key of a and b gives WHERE "a" = $1 AND "b" = $2.
            plan.from += (plan.keyColumns.empty() ? "" : " AND ") + name + " = $" +
                         std::to_string(plan.keyColumns.size() + 1);
            plan.keyColumns.push_back(column);
            plan.keyTypes.push_back(types_[static_cast<std::size_t>(column)]);
        }
        if (column >= 0 && types_[static_cast<std::size_t>(column)] == pgtype::kBytea)
            plan.column[static_cast<std::size_t>(column)] = name;
    }
    if (plan.keyColumns.empty())
        return; // no primary key: the bytes are held
    // Stored only when complete, so a half-built plan is never used.
    reread_ = std::move(plan);
}

// --- fetching ------------------------------------------------------------------------------

bool TPQQuery::fetchRow(TRecord& record) {
    if (!fetchError_.empty())
        throw EDatabaseError(fetchError_); // the cursor is gone with the failed statement
    if (!packet_)
        return false;
    // The packet is used up: the next one is fetched unless the last was short.
    if (packetRow_ >= PQntuples(packet_.get())) {
        if (cursorDone_)
            return false;
        try {
            fetchPacket();
        } catch (const EDatabaseError& e) {
            // Kept so that later calls repeat the error instead of sending a FETCH to a cursor
            // that no longer works.
            fetchError_ = e.message();
            throw;
        }
        // Happens when the row count is a multiple of the packet size: with packets of 100, a
        // result of 200 rows needs a third FETCH to find its end.
        if (PQntuples(packet_.get()) == 0)
            return false;
    }
    try {
        readRow(record);
    } catch (const EDatabaseError& e) {
        // packetRow_ has not moved on, and the kept error stops later calls from skipping the
        // unread row.
        fetchError_ = e.message();
        throw;
    }
    ++packetRow_;
    return true;
}

// Sends the next FETCH early so that its rows travel while the current ones are in use. It is only
// a head start: any failure is swallowed, and fetchPacket sends the statement itself.
void TPQQuery::nearFetchedEnd() noexcept {
    // Only once the packet is handed over whole is the next FETCH the one the fetch would send.
    if (ahead_.sent() || !database_ || !packet_ || cursorDone_ || !fetchError_.empty() ||
        packetRow_ < PQntuples(packet_.get()))
        return;
    try {
        database_->sendAhead(ahead_, fetchText());
    } catch (...) {
        // Nothing was sent: the fetch sends its statement as ever.
    }
}

// Copies the pictures of the coming rows out of a packet that has arrived but is not yet taken,
// without waiting and without moving the cursor. Entry i belongs to the i-th row after those
// fetched; the list is shorter when rows or budget run out.
std::vector<TBlobData> TPQQuery::picturesAfterFetched(const TField& field, int count,
                                                      std::size_t budget) const {
    const auto index = static_cast<std::size_t>(field.index());
    const PGresult* held = ahead_.arrived();
    // The field is compared by address, so a field of another data set with the same index is
    // turned away.
    if (!held || !active() || index >= types_.size() || fields()[index].get() != &field ||
        types_[index] != pgtype::kBytea || int(index) >= PQnfields(held))
        return {};
    std::vector<TBlobData> pictures;
    try {
        std::size_t total = 0;
        for (int row = 0; row < count && row < PQntuples(held); ++row) {
            if (PQgetisnull(held, row, int(index))) {
                // A null picture keeps its place, so that the later entries still match their
                // rows.
                pictures.push_back(nullptr);
                continue;
            }
            const auto size = static_cast<std::size_t>(PQgetlength(held, row, int(index)));
            // Subtracting cannot wrap, since total never passes budget: with a budget of 100, a
            // first picture of 60 leaves 40, and one of 50 ends the list.
            if (size > budget - total)
                break;
            total += size;
            const auto* data =
                reinterpret_cast<const std::uint8_t*>(PQgetvalue(held, row, int(index)));
            pictures.push_back(std::make_shared<const TBytes>(data, data + size));
        }
    } catch (const std::exception&) {
        // Only a guess: what was copied so far stands.
    }
    return pictures;
}

void TPQQuery::wakeWhenPicturesAfterArrive(std::shared_ptr<TWakeCall> wake) const {
    ahead_.wakeWhenArrived(std::move(wake));
}

// Fills the record from the packet's current row. Large objects and bytea covered by reread_ are
// reduced to a TStoredBlob; other values are decoded and held.
void TPQQuery::readRow(TRecord& record) {
    const PGresult* result = packet_.get();
    const int row = packetRow_;
    const auto& fieldList = fields();
    std::ptrdiff_t keyIndex = -1; // the row's keys are kept once, for all its columns
    for (std::size_t i = 0; i < record.size() && i < fieldList.size(); ++i) {
        const int column = static_cast<int>(i);
        if (PQgetisnull(result, row, column)) {
            record[i] = std::monostate{};
            continue;
        }
        const char* data = PQgetvalue(result, row, column);
        const int length = PQgetlength(result, row, column);
        const Oid type = types_[i];
        if (type == pgtype::kOid) {
            record[i] = largeObject(data, length, *fieldList[i]);
        } else if (type == pgtype::kBytea && !reread_.from.empty() && !reread_.column[i].empty()) {
            // The first such column of a row saves the keys, and further ones reuse the index: two
            // pictures in one row share one entry in rowKeys_.
            if (keyIndex < 0) {
                std::vector<std::string> keys;
                // The packet is binary, so the keys are saved in binary form, with explicit
                // lengths because they may contain zero bytes, and go back as binary parameters.
                for (int k : reread_.keyColumns)
                    keys.emplace_back(PQgetvalue(result, row, k),
                                      static_cast<std::size_t>(PQgetlength(result, row, k)));
                rowKeys_.push_back(std::move(keys));
                keyIndex = static_cast<std::ptrdiff_t>(rowKeys_.size() - 1);
                packetKeyRows_.push_back(row);
            }
            record[i] = TStoredBlob{keyIndex, static_cast<std::uint32_t>(length),
                                    crc32(0, data, static_cast<std::size_t>(length))};
        } else {
            record[i] = pgBinaryValue(type, fieldList[i]->dataType(), data, length);
        }
    }
}

// Turns an oid cell into the object's bytes, or into a TStoredBlob when blobs are read on demand.
TFieldValue TPQQuery::largeObject(const char* data, int length, const TField& field) {
    const TFieldValue number = pgBinaryValue(pgtype::kInt4, TFieldType::ftInteger, data, length);
    if (!std::holds_alternative<std::int32_t>(number))
        return {};
    // An oid is unsigned but is decoded as a signed number; the cast restores it: 3000000000 is
    // read as -1294967296 and comes back unchanged.
    const Oid object = static_cast<Oid>(std::get<std::int32_t>(number));
    TPQConnection& db = connection();
    try {
        if (!readBlobsOnDemand_)
            return readLargeObject(object, field);
        // Only the length and the CRC-32 stay; the bytes are read again when asked for. An oid
        // that names no object is an error when its record's picture is asked for, not here.
        std::uint32_t crc = 0;
        std::size_t size = 0;
        // Looked up first, because opening a missing object would abort the transaction; such an
        // oid keeps size 0 and CRC 0.
        if (largeObjectExists(db, object))
            db.guarded([&] {
                // The object is read through once in pieces, so that its length and CRC are known
                // without holding it whole.
                TPgLargeObject(db, object).read([&](const char* chunk, std::size_t n) {
                    crc = crc32(crc, chunk, n);
                    size += n;
                });
            });
        return TStoredBlob{static_cast<std::int64_t>(object), static_cast<std::uint32_t>(size),
                           crc};
    } catch (const EDatabaseError&) {
        // Without a connection the following rows cannot be fetched either, so this error ends the
        // fetch.
        if (db.lost())
            throw;
        // An object the role may not read: that record's error when its picture is asked for
        // (the read is tried again then), and the rows after it are fetched as ever.
        unread_.insert(object);
        return TStoredBlob{static_cast<std::int64_t>(object), 0, 0};
    }
}

// Reads a whole object into memory. A missing one is reported with the field's name and the oid; a
// failed read is rolled back to the savepoint by guarded(), so the transaction and its cursor stay
// usable.
TBlobData TPQQuery::readLargeObject(Oid object, const TField& field) const {
    const TPQConnection& db = connection();
    if (!largeObjectExists(db, object))
        throw EDatabaseError(
            prefixed(formatMessage(pgconst::snolargeobject, {field.fieldName(), oidText(object)})));
    auto bytes = std::make_shared<TBytes>();
    db.guarded([&] {
        TPgLargeObject(db, object).read([&](const char* chunk, std::size_t n) {
            bytes->insert(bytes->end(), reinterpret_cast<const std::uint8_t*>(chunk),
                          reinterpret_cast<const std::uint8_t*>(chunk) + n);
        });
    });
    return bytes;
}

// Brings back the bytes a TStoredBlob stands for: a large object by its oid, a bytea value from
// the current packet if its row is still there, else by primary key. Bytes read again must match
// the length and CRC-32 taken at the fetch.
TBlobData TPQQuery::readStoredBlob(const TStoredBlob& stored, const TField& field) const {
    const auto index = static_cast<std::size_t>(field.index());
    TBlobData bytes;
    if (index < types_.size() && types_[index] == pgtype::kOid) {
        const auto object = static_cast<Oid>(stored.row);
        bytes = readLargeObject(object, field);
        if (unread_.contains(object))
            return bytes; // no bytes were seen at the fetch to hold these to
    } else {
        // Without a plan for this column or a saved key for this row there is nothing to read by,
        // so the base class decides.
        if (reread_.from.empty() || index >= reread_.column.size() ||
            reread_.column[index].empty() || stored.row < 0 ||
            static_cast<std::size_t>(stored.row) >= rowKeys_.size())
            return TDataSet::readStoredBlob(stored, field);
        // A row of the packet last fetched: its bytes are here already, as fetched.
        const std::size_t inPacket = static_cast<std::size_t>(stored.row) - packetKeys_;
        if (packet_ && static_cast<std::size_t>(stored.row) >= packetKeys_ &&
            inPacket < packetKeyRows_.size()) {
            const int row = packetKeyRows_[inPacket];
            const auto* data =
                reinterpret_cast<const std::uint8_t*>(PQgetvalue(packet_.get(), row, int(index)));
            return std::make_shared<const TBytes>(
                data, data + PQgetlength(packet_.get(), row, int(index)));
        }
        // Asks for a binary result and passes the saved keys in binary, which needs the types the
        // query gave them.
        const TPgResult result = connection().execute(
            "SELECT " + reread_.column[index] + reread_.from,
            rowKeys_[static_cast<std::size_t>(stored.row)], 1, reread_.keyTypes, true);
        // No row has this key any more: it was deleted or its key was changed.
        if (PQntuples(result.get()) != 1)
            throw EDatabaseError(
                prefixed(formatMessage(dbconst::sstoredblobgone, {field.fieldName()})));
        const auto* data = reinterpret_cast<const std::uint8_t*>(PQgetvalue(result.get(), 0, 0));
        bytes = std::make_shared<const TBytes>(data, data + PQgetlength(result.get(), 0, 0));
    }
    // The length is compared first, which spares the CRC when it already differs.
    if (bytes->size() != stored.size || crc32(0, bytes->data(), bytes->size()) != stored.checksum)
        throw EDatabaseError(
            prefixed(formatMessage(dbconst::sstoredblobchanged, {field.fieldName()})));
    return bytes;
}

// Starts the query again under the same cursor name, so the old cursor must be closed before the
// new one is declared. rowKeys_ is kept and grows on, so that blobs stored from rows fetched
// earlier can still be read.
void TPQQuery::reopenCursor() {
    TPQConnection& db = connection();
    ahead_.discard(); // rows of the cursor that goes
    packet_.reset();
    db.execute("CLOSE " + cursor_);
    declare();
}

// Drops the fetch sent ahead first, which frees the connection for the CLOSE. Nothing is sent over
// a connection that is closed or lost, and the local state is cleared in every case.
void TPQQuery::closeCursor() noexcept {
    ahead_.discard();
    packet_.reset();
    if (!cursor_.empty() && database_ && database_->connected() && !database_->lost()) {
        // A cursor the failed statement of an aborted transaction took along needs no closing.
        if (PQtransactionStatus(database_->handle()) == PQTRANS_INTRANS)
            tearDown([&] { database_->execute("CLOSE " + cursor_); });
    }
    cursor_.clear();
    cursorDone_ = false;
    fetchError_.clear();
    reread_ = {};
    // Indexes handed out in a TStoredBlob end here; the next opening counts from 0 again.
    rowKeys_.clear();
    packetKeyRows_.clear();
    unread_.clear();
}

} // namespace blobview

#include "store/StoredBlobReader.h"

#include "core/Errors.h"
#include "core/Text.h"
#include "store/QueryAnalysis.h"
#include "store/dbconst.h"
#include "store/sqlite3dyn.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <libdeflate.h>

namespace blobview {

using sqlite3dyn::api;

namespace {

/// The CRC-32 tables for eight bytes at a time: table k gives the CRC of a byte followed by k
/// zero bytes, so the eight bytes of a word are looked up independently of each other.
using TCrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
constexpr TCrcTables kCrcTables = [] {
    TCrcTables tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::uint32_t n = 0; n < 256; ++n)
            tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
    return tables;
}();
constexpr std::size_t kShortValue = 32;

std::uint32_t checksum(const void* data, std::size_t size) {
    if (size >= kShortValue)
        return libdeflate_crc32(0, data, size);
    // A few table lookups cost less, for a short value (a small picture row), than the
    // library's dispatch; eight bytes at a time, as the lookups then do not wait on each other.
    const auto& t = kCrcTables;
    std::uint32_t crc = 0xFFFFFFFFu;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (; size >= 8; size -= 8, bytes += 8) {
        const std::uint32_t low =
            crc ^ (std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                   std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
              t[4][low >> 24] ^ t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
    }
    for (; size > 0; --size, ++bytes)
        crc = t[0][(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

/// Bytes are copied and checksummed a chunk at a time, so that the checksum reads each chunk
/// while it is still in the processor's cache: one pass over memory for both.
constexpr std::size_t kChunk = std::size_t(64) << 10;

/// A copy of `size` bytes made by `fill(chunk, offset, length)` into a buffer reserved once and
/// never zero-filled; `crc` becomes their CRC-32. Null when `fill` fails.
template <class Fill> TBlobData checkedCopy(std::size_t size, std::uint32_t& crc, Fill fill) {
    auto bytes = std::make_shared<TBytes>();
    bytes->reserve(size);
    crc = checksum(nullptr, 0);
    for (std::size_t offset = 0; offset < size; offset += kChunk) {
        const std::size_t length = std::min(kChunk, size - offset);
        if (!fill(*bytes, offset, length))
            return nullptr;
        crc = libdeflate_crc32(crc, bytes->data() + offset, length);
    }
    return bytes;
}

template <class T> void append(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <class T> T take(const char*& in) {
    T value;
    std::memcpy(&value, in, sizeof value);
    in += sizeof value;
    return value;
}

} // namespace

void TStoredBlobReader::Finalizer::operator()(sqlite3_stmt* statement) const noexcept {
    if (api().sqlite3_finalize.resolved())
        api().sqlite3_finalize(statement);
}

TStoredBlobReader::TStatement TStoredBlobReader::prepared(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    const int rc =
        api().sqlite3_prepare(db, sql.data(), static_cast<int>(sql.size()), &statement, &tail);
    TStatement owned(statement);
    if (rc != SQLITE_OK)
        owned.reset();
    return owned;
}

TStoredBlobReader::TStoredBlobReader() = default;
TStoredBlobReader::~TStoredBlobReader() {
    clear();
}

bool TStoredBlobReader::available() {
    const auto& lib = api();
    return lib.sqlite3_column_table_name.resolved() && lib.sqlite3_column_origin_name.resolved() &&
           lib.sqlite3_column_database_name.resolved() && lib.sqlite3_blob_open.resolved() &&
           lib.sqlite3_blob_bytes.resolved() && lib.sqlite3_blob_read.resolved() &&
           lib.sqlite3_blob_close.resolved() && lib.sqlite3_bind_int64.resolved() &&
           lib.sqlite3_bind_double.resolved() && lib.sqlite3_bind_text.resolved() &&
           lib.sqlite3_bind_blob.resolved();
}

void TStoredBlobReader::start(sqlite3* db, TPlan plan) {
    clear();
    bool anyBlob = false;
    for (const std::string& column : plan.blobColumns)
        anyBlob = anyBlob || !column.empty();
    const bool named = plan.rowidBeside
                           ? plan.byRowid && plan.keyColumns.empty() && plan.keyNames.size() == 1
                           : !plan.keyColumns.empty() &&
                                 plan.keyColumns.size() == plan.keyNames.size() &&
                                 (!plan.byRowid || plan.keyColumns.size() == 1);
    if (!anyBlob || !named)
        return;
    if (plan.rowidBeside) {
        // The rowid and the length of every value: a length needs no value read, and naming
        // every column the query reads makes SQLite walk the table the same way for both (an
        // index that holds only some columns would otherwise serve this one alone).
        std::string sql = "SELECT " + sqlIdentifier(plan.keyNames.front(), true);
        besideColumns_.assign(plan.tableColumns.size(), -1);
        for (std::size_t i = 0, next = 1; i < plan.tableColumns.size(); ++i)
            if (!plan.tableColumns[i].empty()) {
                sql += ", length(" + sqlIdentifier(plan.tableColumns[i], true) + ")";
                besideColumns_[i] = static_cast<int>(next++);
            }
        sql +=
            " FROM " + sqlIdentifier(plan.database, true) + "." + sqlIdentifier(plan.table, true);
        beside_ = prepared(db, sql);
        if (!beside_) {
            clear();
            return; // a virtual table without a rowid, say: the bytes are kept
        }
        besideInStep_ = true;
    }
    plan_ = std::move(plan);
    statements_.resize(plan_.blobColumns.size());
    straightFails_.assign(plan_.blobColumns.size(), false);
    active_ = true;
}

void TStoredBlobReader::restart() {
    keyBase_ += static_cast<std::int64_t>(keys_.size());
    keys_.clear();
    if (beside_) {
        api().sqlite3_reset(beside_.get());
        besideInStep_ = true;
    }
}

void TStoredBlobReader::clear() noexcept {
    active_ = false;
    plan_ = TPlan{};
    keys_.clear();
    keyBase_ = 0;
    rowNamed_ = false;
    rowKeyBytes_.clear();
    rowKey_ = -1;
    statements_.clear();
    straightFails_.clear();
    beside_.reset();
    besideColumns_.clear();
    besideInStep_ = false;
}

// --- at fetch ------------------------------------------------------------------------------

void TStoredBlobReader::beginRow(sqlite3_stmt* query, sqlite3_value* const* values,
                                 std::size_t count) {
    if (besideInStep_ && api().sqlite3_step(beside_.get()) != SQLITE_ROW)
        besideInStep_ = false; // fewer rows than the query: it walks another way
    if (!active_)
        return;
    if (plan_.byRowid) {
        if (!plan_.rowidBeside) {
            const auto key = std::size_t(plan_.keyColumns.front());
            rowid_ = key < count ? api().sqlite3_value_int64(values[key])
                                 : api().sqlite3_column_int64(query, int(key));
        }
        return;
    }
    rowNamed_ = encodeKey(query, rowKeyBytes_);
    rowKey_ = -1;
}

bool TStoredBlobReader::encodeKey(sqlite3_stmt* query, std::string& key) const {
    key.clear();
    for (const int column : plan_.keyColumns) {
        switch (api().sqlite3_column_type(query, column)) {
        case SQLITE_INTEGER:
            key += 'i';
            append(key, static_cast<std::int64_t>(api().sqlite3_column_int64(query, column)));
            break;
        case SQLITE_FLOAT:
            key += 'f';
            append(key, api().sqlite3_column_double(query, column));
            break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            const bool text = api().sqlite3_column_type(query, column) == SQLITE_TEXT;
            const void* data =
                text ? static_cast<const void*>(api().sqlite3_column_text(query, column))
                     : api().sqlite3_column_blob(query, column);
            const auto size = static_cast<std::uint32_t>(api().sqlite3_column_bytes(query, column));
            key += text ? 't' : 'b';
            append(key, size);
            if (size)
                key.append(static_cast<const char*>(data), size);
            break;
        }
        default:
            return false; // a primary key of a rowid table may hold NULL, which names no row
        }
    }
    return true;
}

std::optional<TStoredBlob> TStoredBlobReader::leave(int column, sqlite3_value* value,
                                                    TBlobData* copy) {
    if (std::size_t(column) >= plan_.blobColumns.size() ||
        plan_.blobColumns[std::size_t(column)].empty())
        return std::nullopt; // no column of the table holds it
    const auto size = static_cast<std::uint32_t>(api().sqlite3_value_bytes(value));
    TStoredBlob stored{0, size, 0};
    if (plan_.rowidBeside) {
        sqlite3_stmt* beside = beside_.get();
        const int at = besideColumns_[std::size_t(column)];
        // Once a length differs, the walk beside is no longer known to be at the query's row.
        besideInStep_ = besideInStep_ && api().sqlite3_column_type(beside, at) == SQLITE_INTEGER &&
                        api().sqlite3_column_int64(beside, at) == size;
        if (!besideInStep_)
            return std::nullopt;
        stored.row = api().sqlite3_column_int64(beside, 0);
    } else if (plan_.byRowid) {
        stored.row = rowid_;
    } else {
        // A key as long as the value would hold as many bytes as the value itself.
        if (!rowNamed_ ||
            (rowKey_ < 0 ? rowKeyBytes_ : keys_[std::size_t(rowKey_ - keyBase_)]).size() >= size)
            return std::nullopt;
        if (rowKey_ < 0) {
            keys_.push_back(std::move(rowKeyBytes_));
            rowKey_ = keyBase_ + static_cast<std::int64_t>(keys_.size() - 1);
        }
        stored.row = rowKey_;
    }
    // The step has the bytes in hand: the checksum costs one pass over them, and so does the
    // copy with it.
    const auto* data = static_cast<const std::uint8_t*>(api().sqlite3_value_blob(value));
    if (copy)
        *copy = checkedCopy(size, stored.checksum,
                            [data](TBytes& bytes, std::size_t offset, std::size_t length) {
                                bytes.insert(bytes.end(), data + offset, data + offset + length);
                                return true;
                            });
    else
        stored.checksum = checksum(data, size);
    return stored;
}

// --- reading again -------------------------------------------------------------------------

TBlobData TStoredBlobReader::read(sqlite3* db, const TStoredBlob& stored, std::size_t column,
                                  const std::string& fieldName) const {
    if (!active_ || column >= plan_.blobColumns.size() || plan_.blobColumns[column].empty())
        throw EDatabaseError(formatMessage(dbconst::snoblobvalue, {fieldName}));
    std::uint32_t crc = 0;
    if (plan_.byRowid && !straightFails_[column])
        if (TBlobData bytes = readStraight(db, stored.row, plan_.blobColumns[column], crc)) {
            if (bytes->size() == stored.size && crc == stored.checksum)
                return bytes;
            straightFails_[column] = true;
        }
    TBlobData bytes = readByStatement(db, stored, column, fieldName, crc);
    if (bytes->size() != stored.size || crc != stored.checksum)
        throw EDatabaseError(formatMessage(dbconst::sstoredblobchanged, {fieldName}));
    return bytes;
}

TBlobData TStoredBlobReader::readStraight(sqlite3* db, std::int64_t rowid,
                                          const std::string& column, std::uint32_t& crc) const {
    // Read-only, straight from the table into one buffer of the value's size: no statement, no
    // second copy.
    sqlite3_blob* handle = nullptr;
    struct Closer {
        sqlite3_blob*& handle;
        ~Closer() {
            if (handle)
                api().sqlite3_blob_close(handle);
        }
    } closer{handle};
    if (api().sqlite3_blob_open(db, plan_.database.c_str(), plan_.table.c_str(), column.c_str(),
                                rowid, 0, &handle) != SQLITE_OK)
        return nullptr; // a row older than the column holds no value: the statement reads it
    const int size = std::max(api().sqlite3_blob_bytes(handle), 0);
    // Each chunk goes through a small buffer that stays in the processor's cache, so the
    // value's own buffer is written once and never zero-filled.
    std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[std::min<std::size_t>(size, kChunk)]);
    return checkedCopy(
        std::size_t(size), crc, [&](TBytes& bytes, std::size_t offset, std::size_t length) {
            if (api().sqlite3_blob_read(handle, chunk.get(), int(length), int(offset)) != SQLITE_OK)
                return false;
            bytes.insert(bytes.end(), chunk.get(), chunk.get() + length);
            return true;
        });
}

sqlite3_stmt* TStoredBlobReader::statementFor(sqlite3* db, std::size_t column) const {
    if (statements_[column])
        return statements_[column].get();
    // Names from the database are written as identifiers, never as SQL.
    std::string sql = "SELECT " + sqlIdentifier(plan_.blobColumns[column], true) + " FROM " +
                      sqlIdentifier(plan_.database, true) + "." + sqlIdentifier(plan_.table, true) +
                      " WHERE ";
    for (std::size_t k = 0; k < plan_.keyNames.size(); ++k) {
        const std::string name = sqlIdentifier(plan_.keyNames[k], true);
        const std::string parameter = "?" + std::to_string(k + 1);
        // The key's own comparison finds the row through the key's index; the binary one
        // makes sure it is exactly the value fetched, whatever collation the key was declared
        // with.
        sql += (k ? " AND " : "") + name + " = " + parameter;
        if (!plan_.byRowid)
            sql += " AND " + name + " = " + parameter + " COLLATE BINARY";
    }
    statements_[column] = prepared(db, sql);
    if (!statements_[column])
        throw EDatabaseError(api().sqlite3_errmsg(db));
    return statements_[column].get();
}

int TStoredBlobReader::bindKey(sqlite3_stmt* statement, const TStoredBlob& stored) const {
    if (plan_.byRowid)
        return api().sqlite3_bind_int64(statement, 1, stored.row);
    const std::int64_t index = stored.row - keyBase_;
    if (index < 0 || index >= static_cast<std::int64_t>(keys_.size()))
        return SQLITE_NOTFOUND; // a place from before the query ran again
    const std::string& key = keys_[static_cast<std::size_t>(index)];
    const char* in = key.data();
    const char* end = in + key.size();
    for (int parameter = 1; in < end; ++parameter) {
        int rc = SQLITE_OK;
        switch (*in++) {
        case 'i':
            rc = api().sqlite3_bind_int64(statement, parameter, take<std::int64_t>(in));
            break;
        case 'f':
            rc = api().sqlite3_bind_double(statement, parameter, take<double>(in));
            break;
        default: { // 't' or 'b'
            const bool text = in[-1] == 't';
            const auto size = take<std::uint32_t>(in);
            rc = text ? api().sqlite3_bind_text(statement, parameter, in, static_cast<int>(size),
                                                SQLITE_TRANSIENT)
                      : api().sqlite3_bind_blob(statement, parameter, in, static_cast<int>(size),
                                                SQLITE_TRANSIENT);
            in += size;
            break;
        }
        }
        if (rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

TBlobData TStoredBlobReader::readByStatement(sqlite3* db, const TStoredBlob& stored,
                                             std::size_t column, const std::string& fieldName,
                                             std::uint32_t& crc) const {
    sqlite3_stmt* statement = statementFor(db, column);
    struct Resetter {
        sqlite3_stmt* statement;
        ~Resetter() { api().sqlite3_reset(statement); }
    } resetter{statement};
    if (const int rc = bindKey(statement, stored); rc == SQLITE_NOTFOUND)
        throw EDatabaseError(formatMessage(dbconst::sstoredblobgone, {fieldName}));
    else if (rc != SQLITE_OK)
        throw EDatabaseError(api().sqlite3_errmsg(db));
    const int rc = api().sqlite3_step(statement);
    if (rc == SQLITE_DONE)
        throw EDatabaseError(formatMessage(dbconst::sstoredblobgone, {fieldName}));
    if (rc != SQLITE_ROW) {
        api().sqlite3_reset(statement);
        throw EDatabaseError(api().sqlite3_errmsg(db));
    }
    if (api().sqlite3_column_type(statement, 0) != SQLITE_BLOB)
        throw EDatabaseError(formatMessage(dbconst::sstoredblobchanged, {fieldName}));
    const auto* data = static_cast<const std::uint8_t*>(api().sqlite3_column_blob(statement, 0));
    const int size = api().sqlite3_column_bytes(statement, 0);
    return checkedCopy(std::size_t(data && size > 0 ? size : 0), crc,
                       [data](TBytes& bytes, std::size_t offset, std::size_t length) {
                           bytes.insert(bytes.end(), data + offset, data + offset + length);
                           return true;
                       });
}

} // namespace blobview

#pragma once

#include "store/Field.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;       // declarations stay inside store/
struct sqlite3_stmt;  //
struct sqlite3_value; //

namespace blobview {

/// Reads again the picture bytes that a query left in the table, and proves every read: a
/// value is left only together with the length and CRC-32 of the bytes the query gave, and
/// bytes read again that do not match them are never handed out.
///
/// A row is named by its rowid (the table's INTEGER PRIMARY KEY among the query's columns) or,
/// in any other table with a primary key, by the key's values, kept here for each row fetched.
/// In a table without a key that the query reads whole, a statement of its own walks the table
/// beside the query, row for row, and gives each row's rowid; the lengths of the values it sees
/// must be those the query gives, else no further value is left.
/// Bytes named by rowid are read straight from the table (blob I/O, no statement, one copy)
/// until that gives other bytes than were fetched, as it does for every column after a VIRTUAL
/// generated one; a statement of its own reads the column of the named row where the straight
/// read fails (a row older than its column holds no value) or no longer serves, and for rows
/// named by key.
class TStoredBlobReader {
public:
    /// Where the rows and their binary large object values are, as the query's columns say.
    struct TPlan {
        std::string database, table; ///< as SQLite names them for the result columns
        /// The result columns holding the primary key, in the key's order, with the names of
        /// their table columns; one INTEGER PRIMARY KEY column when `byRowid`, none when
        /// `rowidBeside` (the one name is then the name the rowid goes by).
        std::vector<int> keyColumns;
        std::vector<std::string> keyNames;
        bool byRowid = false;
        bool rowidBeside = false;
        /// Per result column: its table column when its BLOB values may be left, else empty.
        std::vector<std::string> blobColumns;
        /// Per result column: its table column, or empty (for the walk beside the query).
        std::vector<std::string> tableColumns;
    };

    TStoredBlobReader();
    ~TStoredBlobReader();
    TStoredBlobReader(const TStoredBlobReader&) = delete;
    TStoredBlobReader& operator=(const TStoredBlobReader&) = delete;

    /// Whether the loaded client library offers every function a re-read needs.
    static bool available();

    /// Starts leaving values according to `plan` (none when it names no BLOB column, or the
    /// statement beside the query cannot be prepared).
    void start(sqlite3* db, TPlan plan);
    /// Whether values of this open may be left in the table.
    bool active() const { return active_; }
    /// Whether BLOB values of result column `column` may be left in the table.
    bool mayLeave(std::size_t column) const {
        return active_ && column < plan_.blobColumns.size() && !plan_.blobColumns[column].empty();
    }
    /// The query stepped to its next row, whose first `count` columns are `values`. Its key is
    /// read here, before any of its values is read (and maybe converted) as a field; the
    /// statement beside it steps with it.
    void beginRow(sqlite3_stmt* query, sqlite3_value* const* values, std::size_t count);
    /// The place in the table of the BLOB value `value` in result column `column` of the
    /// query's current row, or nothing when the row cannot be named or keeping its bytes costs
    /// less than naming it; the record set then keeps the bytes. With `copy`, a copy of the
    /// bytes left is made in the same pass as their checksum.
    std::optional<TStoredBlob> leave(int column, sqlite3_value* value, TBlobData* copy = nullptr);
    /// The bytes of a value `leave` gave for result column `column`. Throws EDatabaseError
    /// (without a prefix) when the row is gone or its bytes are not the ones fetched.
    TBlobData read(sqlite3* db, const TStoredBlob& stored, std::size_t column,
                   const std::string& fieldName) const;
    /// Forgets the keys of the rows fetched so far (the query runs again); places given before
    /// are never given again.
    void restart();
    /// Finalises the statements and forgets the plan and the keys.
    void clear() noexcept;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const noexcept;
    };
    using TStatement = std::unique_ptr<sqlite3_stmt, Finalizer>;
    /// The statement, or null when it cannot be prepared (sqlite3_errmsg says why).
    static TStatement prepared(sqlite3* db, const std::string& sql);
    bool encodeKey(sqlite3_stmt* query, std::string& key) const;
    // Each gives the bytes with their CRC-32 in `crc`.
    TBlobData readStraight(sqlite3* db, std::int64_t rowid, const std::string& column,
                           std::uint32_t& crc) const;
    TBlobData readByStatement(sqlite3* db, const TStoredBlob& stored, std::size_t column,
                              const std::string& fieldName, std::uint32_t& crc) const;
    sqlite3_stmt* statementFor(sqlite3* db, std::size_t column) const;
    int bindKey(sqlite3_stmt* statement, const TStoredBlob& stored) const;

    bool active_ = false;
    TPlan plan_;
    std::vector<std::string> keys_; ///< the key of each row named by key, in fetch order
    std::int64_t keyBase_ = 0;      ///< the place of keys_[0]
    // The current row's key: whether it names the row, its bytes, its place once kept.
    bool rowNamed_ = false;
    std::string rowKeyBytes_;
    std::int64_t rowKey_ = -1;
    std::int64_t rowid_ = 0; ///< the current row's rowid, when rows are named by it
    // The statement beside the query: its column per result column (or -1), whether it still
    // walks in step with the query.
    TStatement beside_;
    std::vector<int> besideColumns_;
    bool besideInStep_ = false;
    mutable std::vector<TStatement> statements_; ///< per result column, made when first needed
    /// Per result column: a straight read gave other bytes, so statements read it from then on.
    mutable std::vector<bool> straightFails_;
};

} // namespace blobview

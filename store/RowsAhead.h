#pragma once

#include "store/Field.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3; // declarations stay inside store/

namespace blobview {

/// Reads the binary large object values of the rows after those a query has fetched so far,
/// for a query that reads one rowid table whole, in the order of its scan, which is the rowid's
/// order. The reads run on the query's own connection while its statement is under way, so they
/// see its snapshot; they use statements of their own and never step the query's. Nothing read
/// here is given to the record set: the caller may use the bytes only where the same bytes turn
/// up again (a decode made ahead of a click), so a wrong guess costs no more than the read.
class TRowsAhead {
public:
    /// Where the rows are: the database and table as SQLite names them, and the name the rowid
    /// goes by there.
    struct TPlace {
        std::string database, table, rowid;
    };

    void start(TPlace place);
    bool active() const { return !place_.table.empty(); }
    /// Row number `row` of the scan (1-based) has rowid `rowid`: the next read starts there.
    void knowRow(std::int64_t row, std::int64_t rowid) {
        knownRows_ = row;
        knownRowid_ = rowid;
    }
    /// The query runs again: what was learnt about the rows' places is forgotten.
    void restart() { knownRows_ = 0; }
    void clear() noexcept;

    /// The bytes of `column` in the `count` rows after the first `fetched` rows of the scan, in
    /// order (null for a value that is not a BLOB). Stops before the first value whose bytes
    /// would take the total over `budget` (nothing of it is read), and where a read fails.
    std::vector<TBlobData> read(sqlite3* db, const std::string& column, std::int64_t fetched,
                                int count, std::size_t budget);

private:
    TPlace place_;
    // The rowid of row number knownRows_ of the scan (1-based), when knownRows_ > 0, so the next
    // read starts there rather than counting from the first row.
    std::int64_t knownRows_ = 0;
    std::int64_t knownRowid_ = 0;
};

} // namespace blobview

#pragma once

#include <string>
#include <string_view>

namespace blobview {

enum class TStatementKind { Unknown, With, Select, Insert, Update, Delete };

/// What the record set learns from its query text: the kind of statement and, for a select from
/// one table, that table's name.
struct TQueryAnalysis {
    TStatementKind kind = TStatementKind::Unknown;
    std::string tableName; ///< unquoted; empty when the query does not read one table
    bool tableNameQuoted = false;
    bool updatable = false;
    /// Updatable, and nothing in it can bring a row that is not one row of that table as it
    /// stands: no compound, grouping, DISTINCT or parenthesised part anywhere.
    bool plain = false;
    /// Plain, and nothing after the table's name but an alias: the whole table in the order of
    /// its own scan (no WHERE, ORDER BY, LIMIT or INDEXED BY).
    bool scan = false;
};

/// Cuts the text into words, quoted names, parenthesised parts, commas and ";" or its end, and
/// finds the table after FROM. A comma, a parenthesised part or JOIN after the table name makes
/// the query not updatable, as does UNION in the WHERE part.
TQueryAnalysis analyseQuery(std::string_view sql);

/// A name written into SQL text: a plain identifier stands as it is unless `quote` is set;
/// anything else is double-quoted with inner quotes doubled, so it can only ever name.
std::string sqlIdentifier(std::string_view name, bool quote = false);

} // namespace blobview

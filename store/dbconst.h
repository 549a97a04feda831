/*
 * Gathers the message texts as constant C strings, so code that raises an error and code that
 * compares one can use the same wording. Nothing here formats or throws; a text with `%s` is only
 * a pattern, and its user must supply one argument for each, in order.
 */
#pragma once

// Message texts of the record set and its connection, kept in one place.

namespace blobview::dbconst {

inline constexpr const char* sdatasetreadonly = "Dataset is read-only.";
inline constexpr const char* sdatasetempty = "The dataset is empty";
inline constexpr const char* snotediting =
    "Operation not allowed, dataset \"%s\" is not in an edit or insert state.";
inline constexpr const char* serrapplyupdbeforerefresh =
    "Must apply updates before refreshing data";
inline constexpr const char* sinactivedataset =
    "Operation cannot be performed on an inactive dataset";
// The blank before the colon is part of the text: the start-up tests compare the whole message, as
// in `Field not found : "ImageData"`.
inline constexpr const char* sfieldnotfound = "Field not found : \"%s\"";

// Texts for situations the stored window definition never produces.
inline constexpr const char* snodatabase = "No database connection assigned";
inline constexpr const char* snotransaction = "No transaction assigned";
inline constexpr const char* snoquery = "The query text is empty";
inline constexpr const char* sunknownfieldtype = "Unknown field type \"%s\"";
inline constexpr const char* sparamsunsupported = "Query parameters are not supported";
inline constexpr const char* snoblobvalue = "Field \"%s\" does not hold a byte sequence";
inline constexpr const char* sforeignfield = "Field \"%s\" does not belong to this dataset";
// Takes one argument, the journal. The adjacent literals join into a single line, so each piece
// but the last must end with its own space.
inline constexpr const char* shotjournal =
    "the database has a hot journal \"%s\": a program stopped part way through writing it. "
    "Nothing was changed: open the database once with the program that wrote it (or with "
    "sqlite3) to recover it, then open it here again";
inline constexpr const char* sstoredblobwrite =
    "Field \"%s\" is written with bytes, not with a place in the table";
inline constexpr const char* sstoredblobchanged =
    "Field \"%s\" reads other bytes from the table than were fetched";
// Takes the field's name, like the texts around it.
inline constexpr const char* slentblobgone =
    "Field \"%s\" was read once, as its row was fetched, and is no longer at hand";
inline constexpr const char* sstoredblobgone =
    "Field \"%s\" cannot be read again: its row is no longer in the table";

} // namespace blobview::dbconst

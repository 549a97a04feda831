#pragma once

#include <string>

namespace blobview {

class TPQConnection;

// How a table name the user gives (--table, TableName) names a relation of the server:
//  - a table, view or materialized view of that very name the search path shows, first (so a
//    name with a dot in it still opens its table);
//  - else "schema.name", split at a dot: the first split (from the left) that names a relation
//    of that schema.
// A name that names neither stays one identifier, and the server says it does not exist.

/// A scalar subquery giving the oid of the relation the text parameter $1 names (NULL when none).
extern const char* const kRelationOid;

/// The relation `name` names, quoted for a statement: "schema"."name", or the whole name as
/// one identifier when it names none.
std::string quotedRelation(const TPQConnection& db, const std::string& name);

} // namespace blobview

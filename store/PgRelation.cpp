/*
 * Turns a table name as the user gave it into a quoted relation of the server, letting the catalog
 * decide how a dotted name splits. quotedRelation wraps the subquery kRelationOid in a query of
 * its own and quotes what that finds.
 */
#include "store/PgRelation.h"

#include "store/PgConnection.h"

namespace blobview {

namespace {

constexpr const char* kWholeName = "(c.relname = $1 AND pg_catalog.pg_table_is_visible(c.oid))";

} // namespace

const char* const kRelationOid =
    "(SELECT c.oid FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
    "ON n.oid = c.relnamespace WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') "
    "AND ((c.relname = $1 AND pg_catalog.pg_table_is_visible(c.oid)) "
    "OR n.nspname || '.' || c.relname = $1) "
    "ORDER BY c.relname = $1 AND pg_catalog.pg_table_is_visible(c.oid) DESC, "
    "length(n.nspname) LIMIT 1)";

std::string quotedRelation(const TPQConnection& db, const std::string& name) {
    // A name without a dot is one identifier whatever the catalog holds: nothing to look up.
    if (name.find('.') == std::string::npos)
        return db.quoteIdentifier(name);
    const TPgResult found =
        db.execute(std::string("SELECT n.nspname, c.relname, ") + kWholeName +
                       " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
                       "c.relnamespace WHERE c.oid = " +
                       kRelationOid,
                   {name});
    // No row means the subquery gave NULL; 't' means the whole name matched, dot included.
    if (PQntuples(found.get()) != 1 || PQgetvalue(found.get(), 0, 2)[0] == 't')
        return db.quoteIdentifier(name);
    return db.quoteIdentifier(PQgetvalue(found.get(), 0, 0)) + "." +
           db.quoteIdentifier(PQgetvalue(found.get(), 0, 1));
}

} // namespace blobview

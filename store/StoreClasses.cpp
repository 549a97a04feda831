/*
 * Builds the table that lets stored window definitions create and configure the data components.
 * Each builder function fills a TClassInfo with a class name, a factory taking the owner, and one
 * entry per setting: a value converted and passed to a setter, a reference to another component,
 * or a name to ignore. registerStoreClasses hands the finished descriptions to the registry, and
 * the lambdas run later, when settings are applied. Field descriptions are nested collections, so
 * readFieldDefs parses them separately for the query's entry.
 */
#include "store/StoreClasses.h"

#include "core/Errors.h"
#include "core/Text.h"
#include "store/DataSource.h"
#include "store/SQLQuery.h"
#include "store/SQLTransaction.h"
#include "store/SQLite3Connection.h"
#include "store/dbconst.h"

namespace blobview {

namespace {

TFieldType fieldTypeFromName(const std::string& name) {
    // The scan casts each integer back to TFieldType, so it relies on the enumerators being
    // contiguous and on ftWideMemo being the last. A type added after it is not found until this
    // bound moves.
    for (int t = int(TFieldType::ftUnknown); t <= int(TFieldType::ftWideMemo); ++t)
        if (sameText(fieldTypeName(TFieldType(t)), name))
            return TFieldType(t);
    // An unmatched name stops the read instead of becoming ftUnknown, which is returned only for
    // its own name.
    throw EReadError(formatMessage(dbconst::sunknownfieldtype, {name}));
}

} // namespace

std::vector<TFieldDef> readFieldDefs(const TValue& value) {
    std::vector<TFieldDef> defs;
    for (const TSettingList& item : value.asCollection()) {
        TFieldDef def;
        // Settings may come in any order. One that is absent leaves the TFieldDef default, a
        // repeated one overwrites the earlier value, and an unknown name rejects the whole
        // collection.
        for (const TSetting& s : item) {
            if (sameText(s.name, "Name"))
                def.name = s.value.asString();
            else if (sameText(s.name, "DataType"))
                def.dataType = fieldTypeFromName(s.value.asIdent());
            else if (sameText(s.name, "Precision"))
                def.precision = static_cast<int>(s.value.asInteger());
            else if (sameText(s.name, "Size"))
                def.size = static_cast<int>(s.value.asInteger());
            else
                throw EReadError("Unknown setting \"" + s.name + "\" of a field description");
        }
        defs.push_back(std::move(def));
    }
    return defs;
}

namespace {

TClassInfo dataSourceClass() {
    TClassInfo info;
    info.className = "TDataSource";
    info.create = [](TComponent* owner) { return new TDataSource(owner); };
    info.reference("DataSet", "TDataSet", &TDataSource::setDataSet);
    info.ignored("DesignLeft").ignored("DesignTop");
    return info;
}

TClassInfo connectionClass() {
    TClassInfo info;
    info.className = "TSQLite3Connection";
    info.create = [](TComponent* owner) { return new TSQLite3Connection(owner); };
    // During loading setConnected only remembers the flag and loaded() connects, so this entry may
    // be applied before DatabaseName. Outside loading, true connects at once with the name set so
    // far.
    info.value("Connected", [](TComponent& c, const TValue& v) {
        as<TSQLite3Connection>(c).setConnected(v.asBoolean());
    });
    info.value("LoginPrompt", [](TComponent& c, const TValue& v) {
        as<TSQLite3Connection>(c).setLoginPrompt(v.asBoolean());
    });
    info.value("DatabaseName", [](TComponent& c, const TValue& v) {
        as<TSQLite3Connection>(c).setDatabaseName(v.asString());
    });
    info.value("KeepConnection", [](TComponent& c, const TValue& v) {
        as<TSQLite3Connection>(c).setKeepConnection(v.asBoolean());
    });
    // The setter only stores the pointer; it does not add the transaction to the list that
    // disconnect() ends.
    info.reference("Transaction", "TSQLTransaction", &TSQLite3Connection::setTransaction);
    info.value("LogEvents", [](TComponent& c, const TValue& v) {
        as<TSQLite3Connection>(c).setLogEvents(v.asSet());
    });
    info.value("Options", [](TComponent& c, const TValue& v) {
        as<TSQLite3Connection>(c).setOptions(v.asSet());
    });
    info.ignored("DesignLeft").ignored("DesignTop");
    return info;
}

TClassInfo queryClass() {
    TClassInfo info;
    info.className = "TSQLQuery";
    info.create = [](TComponent* owner) { return new TSQLQuery(owner); };
    info.value("IndexName", [](TComponent& c, const TValue& v) {
        // Names the arrival-order list, which is the only list there is.
        as<TSQLQuery>(c).setIndexName(v.asString());
    });
    info.value("FieldDefs", [](TComponent& c, const TValue& v) {
        as<TSQLQuery>(c).setFieldDefs(readFieldDefs(v));
    });
    info.value("Active",
               [](TComponent& c, const TValue& v) { as<TSQLQuery>(c).setActive(v.asBoolean()); });
    info.reference("Database", "TSQLite3Connection", &TSQLQuery::setDatabase);
    info.reference("Transaction", "TSQLTransaction", &TSQLQuery::setTransaction);
    info.value("SQL",
               [](TComponent& c, const TValue& v) { as<TSQLQuery>(c).setSQL(v.asStringList()); });
    // Parameters are not stored: an empty collection is accepted without effect, while a single
    // item already raises EReadError.
    info.value("Params", [](TComponent&, const TValue& v) {
        if (!v.asCollection().empty())
            throw EReadError(dbconst::sparamsunsupported);
    });
    info.ignored("DesignLeft").ignored("DesignTop");
    return info;
}

TClassInfo transactionClass() {
    TClassInfo info;
    info.className = "TSQLTransaction";
    info.create = [](TComponent* owner) { return new TSQLTransaction(owner); };
    // As with the connection, the flag is held back while loading, so BEGIN is not sent before the
    // Database reference below can be set.
    info.value("Active", [](TComponent& c, const TValue& v) {
        as<TSQLTransaction>(c).setActive(v.asBoolean());
    });
    info.reference("Database", "TSQLite3Connection", &TSQLTransaction::setDatabase);
    info.ignored("DesignLeft").ignored("DesignTop");
    return info;
}

} // namespace

void registerStoreClasses(TClassRegistry& registry) {
    registry.add(dataSourceClass());
    registry.add(connectionClass());
    registry.add(transactionClass());
    registry.add(queryClass());
}

} // namespace blobview

/*
 * Describes the three database components to the class registry, so that settings read from a
 * window definition turn into calls on live objects. Each description holds a function that
 * creates the component, setters for plain values, and references to other components by class
 * name, such as a query's link to its transaction. registerServerClasses builds the three and adds
 * them to the registry it is given.
 */
#include "store/PgClasses.h"

#include "core/Errors.h"
#include "store/PgQuery.h"
#include "store/PgTransaction.h"
#include "store/StoreClasses.h"
#include "store/dbconst.h"

namespace blobview {

namespace {

TClassInfo connectionClass(TPasswordPrompt prompt) {
    TClassInfo info;
    info.className = "TPQConnection";
    // The prompt is captured by value, so connections made after this function has returned still
    // get it.
    info.create = [prompt](TComponent* owner) {
        auto* connection = new TPQConnection(owner);
        connection->setPasswordPrompt(prompt);
        return connection;
    };
    info.value("Connected", [](TComponent& c, const TValue& v) {
        as<TPQConnection>(c).setConnected(v.asBoolean());
    });
    info.value("DatabaseName", [](TComponent& c, const TValue& v) {
        as<TPQConnection>(c).setDatabaseName(v.asString());
    });
    info.reference("Transaction", "TPQTransaction", &TPQConnection::setTransaction);
    // The connection string says how to log in and what to keep.
    info.ignored("LoginPrompt").ignored("KeepConnection").ignored("LogEvents").ignored("Options");
    info.ignored("DesignLeft").ignored("DesignTop");
    return info;
}

TClassInfo transactionClass() {
    TClassInfo info;
    info.className = "TPQTransaction";
    info.create = [](TComponent* owner) { return new TPQTransaction(owner); };
    info.value("Active", [](TComponent& c, const TValue& v) {
        as<TPQTransaction>(c).setActive(v.asBoolean());
    });
    info.reference("Database", "TPQConnection", &TPQTransaction::setDatabase);
    info.ignored("DesignLeft").ignored("DesignTop");
    return info;
}

TClassInfo queryClass() {
    TClassInfo info;
    info.className = "TPQQuery";
    info.create = [](TComponent* owner) { return new TPQQuery(owner); };
    info.value("IndexName",
               [](TComponent& c, const TValue& v) { as<TPQQuery>(c).setIndexName(v.asString()); });
    // readFieldDefs parses the raw value first, so the query receives finished definitions.
    info.value("FieldDefs", [](TComponent& c, const TValue& v) {
        as<TPQQuery>(c).setFieldDefs(readFieldDefs(v));
    });
    info.value("Active",
               [](TComponent& c, const TValue& v) { as<TPQQuery>(c).setActive(v.asBoolean()); });
    info.reference("Database", "TPQConnection", &TPQQuery::setDatabase);
    info.reference("Transaction", "TPQTransaction", &TPQQuery::setTransaction);
    info.value("SQL",
               [](TComponent& c, const TValue& v) { as<TPQQuery>(c).setSQL(v.asStringList()); });
    info.value("TableName",
               [](TComponent& c, const TValue& v) { as<TPQQuery>(c).setTableName(v.asString()); });
    // An empty list is accepted and does nothing; a single entry is enough to throw EReadError,
    // which keeps a definition with parameters from loading as if they had been applied.
    info.value("Params", [](TComponent&, const TValue& v) {
        if (!v.asCollection().empty())
            throw EReadError(dbconst::sparamsunsupported);
    });
    info.ignored("DesignLeft").ignored("DesignTop");
    return info;
}

} // namespace

void registerServerClasses(TClassRegistry& registry, TPasswordPrompt prompt) {
    // prompt is a by-value parameter with no later use here, so it can be moved.
    registry.add(connectionClass(std::move(prompt)));
    registry.add(transactionClass());
    registry.add(queryClass());
}

} // namespace blobview

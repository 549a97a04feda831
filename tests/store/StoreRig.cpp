#include "StoreRig.h"

#include "core/Text.h"
#include "store/DataEvent.h"

#include <fstream>
#include <sqlite3.h>
#include <sstream>

using namespace blobview;

namespace storetest {

namespace {
int traceStatement(unsigned, void* context, void* statement, void* sqlText) {
    auto* list = static_cast<std::vector<std::string>*>(context);
    (void)statement;
    list->push_back(static_cast<const char*>(sqlText));
    return 0;
}
} // namespace

void StatementTrace::install(sqlite3* handle) {
    sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, traceStatement, &statements_);
}

std::string eventCode(TDataEvent event, TField* field) {
    switch (event) {
    case TDataEvent::Opened:
        return "Opened";
    case TDataEvent::Closed:
        return "Closed";
    case TDataEvent::CurrentMoved:
        return "Moved";
    case TDataEvent::DataSetChanged:
        return "Changed";
    case TDataEvent::RecordChanged:
        return field ? "Record:" + field->fieldName() : "Record";
    case TDataEvent::FieldChanged:
        return "Field:" + (field ? field->fieldName() : std::string("?"));
    case TDataEvent::StateChanged:
        return "State";
    case TDataEvent::CheckBrowseMode:
        return "Check";
    case TDataEvent::UpdateRecord:
        return "Update";
    case TDataEvent::LayoutChanged:
        return "Layout";
    }
    return "?";
}

StoreRig::StoreRig(const std::filesystem::path& database, const std::string& sql)
    : link([this](TDataEvent event, TField* field) { events.push_back(eventCode(event, field)); }),
      root(std::make_unique<TComponent>()) {
    source = new TDataSource(root.get());
    source->setName("DataSource1");
    connection = new TSQLite3Connection(root.get());
    connection->setName("SQLite3Connection1");
    query = new TSQLQuery(root.get());
    query->setName("SQLQImageTable");
    transaction = new TSQLTransaction(root.get());
    transaction->setName("SQLTransaction1");

    connection->setDatabaseName(database.string());
    connection->setTransaction(transaction);
    transaction->setDatabase(connection);
    query->setDatabase(connection);
    query->setTransaction(transaction);
    query->setSQL({sql});
    source->setDataSet(query);
    link.setDataSource(source);
}

StoreRig::~StoreRig() {
    destroy();
}

void StoreRig::open() {
    connection->connect();
    trace.install(connection->handle());
    query->open();
}

std::string StoreRig::takeEvents() {
    std::string joined;
    for (const std::string& e : events)
        joined += (joined.empty() ? "" : " ") + e;
    events.clear();
    return joined;
}

void StoreRig::destroy() {
    root.reset();
    source = nullptr;
    connection = nullptr;
    query = nullptr;
    transaction = nullptr;
}

std::string StoreRig::imageText() const {
    auto stream = query->createBlobStream(imageData());
    if (!stream)
        return "NULL";
    auto rest = stream->remaining();
    return std::string(rest.begin(), rest.end());
}

TObjectDefinition storedStoreDefinition() {
    // The definition the program carries, read from the source tree.
    const auto path = std::filesystem::path(__FILE__).parent_path() / "../../resources/TFORM1";
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    TObjectDefinition form = parseDefinition(content.str());
    std::erase_if(form.children, [](const TObjectDefinition& child) {
        return child.className == "TDBImage" || child.className == "TDBNavigator";
    });
    return form;
}

std::string text(const fixtures::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

fixtures::Bytes bytes(const std::string& text) {
    return fixtures::Bytes(text.begin(), text.end());
}

} // namespace storetest

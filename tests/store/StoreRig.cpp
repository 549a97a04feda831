/*
 * Supports store tests with a set of wired database components and a second process that can hold
 * the same SQLite file open. The rig gathers two logs, notifications through its data link and SQL
 * text through SQLite's trace callback, and both are members of the rig, so they can still be read
 * after its components are destroyed. The second process is steered by two pipes: one carries its
 * result back, and closing the other tells it to end.
 */
#include "StoreRig.h"

#include "core/Text.h"
#include "store/DataEvent.h"

#include <csignal>
#include <fstream>
#include <sqlite3.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

using namespace blobview;

namespace storetest {

namespace {
// `context` is the vector passed to sqlite3_trace_v2. The text is copied into a string because
// SQLite's pointer need not outlive the callback.
int traceStatement(unsigned, void* context, void* statement, void* sqlText) {
    auto* list = static_cast<std::vector<std::string>*>(context);
    (void)statement;
    list->push_back(static_cast<const char*>(sqlText));
    return 0;
}
} // namespace

// Returns only once the child has run `sql` and closed its result pipe, so a lock taken by that
// SQL is already held when the caller goes on.
OtherProcess::OtherProcess(const std::filesystem::path& db, const std::string& sql) {
    int told[2], release[2];
    if (::pipe(told) != 0 || ::pipe(release) != 0)
        throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::close(told[0]);
        ::close(release[1]);
        // Opened after the fork, since an SQLite connection must not be carried across one.
        sqlite3* handle = nullptr;
        int rc = sqlite3_open(db.c_str(), &handle);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr);
        const std::string result = rc == SQLITE_OK ? "ok" : sqlite3_errmsg(handle);
        if (::write(told[1], result.data(), result.size()) < 0)
            ::_exit(2);
        ::close(told[1]);
        char any;
        // Nothing is ever written to this pipe: the read blocks until the parent closes its end.
        // This needs the child's own copy of the write end closed above, or end of file would
        // never come.
        while (::read(release[0], &any, 1) > 0) {
        }
        sqlite3_close(handle);
        ::_exit(0);
    }
    ::close(told[1]);
    ::close(release[0]);
    release_ = release[1];
    char buffer[256];
    ssize_t n;
    // Ends at end of file, which needs both copies of the write end closed, the parent's included.
    while ((n = ::read(told[0], buffer, sizeof buffer)) > 0)
        result_.append(buffer, static_cast<std::size_t>(n));
    ::close(told[0]);
}

bool OtherProcess::finish() {
    return reap(false);
}

bool OtherProcess::kill() {
    return reap(true);
}

bool OtherProcess::reap(bool killed) {
    if (pid_ <= 0)
        return true;
    // The signal goes out before the pipe is closed; the other way round the child could wake,
    // close its connection in order and exit with 0.
    if (killed)
        ::kill(pid_, SIGKILL);
    ::close(release_);
    int status = 0;
    const bool ended = ::waitpid(pid_, &status, 0) == pid_;
    // Marks the child as collected, so the destructor's finish() after an explicit kill() returns
    // at once and closes nothing twice.
    pid_ = -1;
    if (killed)
        return ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// SQLite keeps the address of `statements_`, so this object must stay in place while the
// connection can run statements.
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
        // With a field the code reads like "Record:ImageData", without one just "Record".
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
    // Attached last, so the link is not yet listening while the components are wired together.
    link.setDataSource(source);
}

StoreRig::~StoreRig() {
    destroy();
}

void StoreRig::open() {
    // The handle to trace is taken after connecting, and tracing starts before the query opens so
    // that its own SELECT is recorded.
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
    // A second call, such as the destructor's after an explicit destroy(), finds `root` empty and
    // does nothing.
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
    // Looks at direct children only; controls nested deeper would stay.
    std::erase_if(form.children, [](const TObjectDefinition& child) {
        return child.className == "TDBImage" || child.className == "TDBNavigator";
    });
    return form;
}

std::string text(const fixtures::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Copies by length, as text() does, so zero bytes survive both ways.
fixtures::Bytes bytes(const std::string& text) {
    return fixtures::Bytes(text.begin(), text.end());
}

} // namespace storetest

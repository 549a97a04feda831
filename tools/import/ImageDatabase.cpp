#include "tools/import/ImageDatabase.h"

#include "core/Errors.h"

#include <sqlite3.h>

namespace blobview {

namespace {
// Rides out another program's short write; a reader that stays (the viewer keeps its
// transaction open while it runs) still makes the commit fail, with a hint.
constexpr int kBusyTimeoutMs = 1000;
} // namespace

void TImageDatabase::CloseConnection::operator()(sqlite3* db) const {
    sqlite3_close(db);
}

void TImageDatabase::FinalizeStatement::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

TImageDatabase::TImageDatabase(std::filesystem::path path) : path_(std::move(path)) {
    sqlite3* db = nullptr;
    // SQLite reads a name that starts with "file:" as a URI; "./" keeps it a file name.
    const std::filesystem::path name = path_.is_relative() ? "." / path_ : path_;
    const int opened =
        sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(db); // a failed open still hands back a handle to close
    if (opened != SQLITE_OK)
        fail(opened);
    sqlite3_extended_result_codes(db_.get(), 1);
    sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
    exec("BEGIN IMMEDIATE");
    inTransaction_ = true;
    exec("CREATE TABLE IF NOT EXISTS tblImageData "
         "(keyImage INTEGER PRIMARY KEY, ImageType INTEGER, ImageData BLOB)");

    sqlite3_stmt* statement = nullptr;
    const int prepared = sqlite3_prepare_v2(
        db_.get(), "INSERT INTO tblImageData (ImageType, ImageData) VALUES (?1, ?2)", -1,
        &statement, nullptr);
    insert_.reset(statement);
    if (prepared != SQLITE_OK)
        fail(prepared);
}

TImageDatabase::~TImageDatabase() {
    insert_.reset();
    if (inTransaction_)
        sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

std::int64_t TImageDatabase::append(std::optional<std::int64_t> imageType,
                                    std::optional<std::span<const std::uint8_t>> data) {
    sqlite3_stmt* s = insert_.get();
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    int bound = imageType ? sqlite3_bind_int64(s, 1, *imageType) : sqlite3_bind_null(s, 1);
    if (bound == SQLITE_OK && data) {
        // A zero-length picture is an empty value, not NULL.
        bound = data->empty()
                    ? sqlite3_bind_zeroblob(s, 2, 0)
                    : sqlite3_bind_blob64(s, 2, data->data(), data->size(), SQLITE_STATIC);
    }
    if (bound != SQLITE_OK)
        fail(bound);
    const int stepped = sqlite3_step(s);
    if (stepped != SQLITE_DONE)
        fail(stepped);
    sqlite3_reset(s); // releases the bound bytes, which belong to the caller
    sqlite3_clear_bindings(s);
    return sqlite3_last_insert_rowid(db_.get());
}

void TImageDatabase::commit() {
    insert_.reset();
    exec("COMMIT");
    inTransaction_ = false;
}

void TImageDatabase::exec(const char* sql) {
    const int result = sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        fail(result);
}

void TImageDatabase::fail(int code) const {
    const char* text = db_ ? sqlite3_errmsg(db_.get()) : nullptr;
    std::string message = path_.string() + ": " + (text ? text : sqlite3_errstr(code));
    const int primary = code & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        message += " (another program, such as blobview, has it open: close it and try again)";
    throw EDatabaseError(message);
}

} // namespace blobview

/*
 * Creates the databases, files and folders that tests work on, and reads them back for comparison.
 * Database work goes through two small owners of SQLite handles, which release them when they go
 * out of scope, also when an exception passes. Failures while setting up or reading are thrown as
 * exceptions, so a test does not go on with a half-made fixture. Removing a temporary folder is
 * the exception: there errors are swallowed.
 */
#include "support/FixtureDatabase.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <sqlite3.h>
#include <stdexcept>

namespace fixtures {

namespace {
struct Db {
    sqlite3* handle = nullptr;
    explicit Db(const std::filesystem::path& path) {
        if (sqlite3_open(path.c_str(), &handle) != SQLITE_OK)
            throw std::runtime_error("cannot open fixture database " + path.string());
    }
    ~Db() { sqlite3_close(handle); }
    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // The message is copied first, since sqlite3_free releases the buffer it came from.
            std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error("fixture SQL failed: " + message + " in: " + sql);
        }
    }
};

// Must be destroyed before the Db it was prepared on: sqlite3_close refuses to close a connection
// that still has unfinalized statements.
struct Stmt {
    sqlite3_stmt* handle = nullptr;
    Stmt(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &handle, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("fixture prepare failed: ") + sqlite3_errmsg(db));
    }
    ~Stmt() { sqlite3_finalize(handle); }
};

// For a key, NULL has a special effect in the default table: SQLite assigns a row id itself to an
// INTEGER PRIMARY KEY inserted as NULL.
void bindOptionalInt(sqlite3_stmt* s, int index, const std::optional<std::int64_t>& v) {
    if (v)
        sqlite3_bind_int64(s, index, *v);
    else
        sqlite3_bind_null(s, index);
}
} // namespace

void writeImageDatabase(const std::filesystem::path& path, const std::vector<ImageRow>& rows,
                        const std::string& createSql) {
    // A missing file is no error here; an existing one has to go, or createSql would run against
    // its old tables.
    std::filesystem::remove(path);
    Db db(path);
    db.exec(createSql);
    // One transaction holds all the rows, which spares a disk sync per insert. If an insert
    // throws, closing the connection rolls back, leaving the tables without these rows.
    db.exec("BEGIN");
    {
        // Lives in a block of its own so that it is finalized before the commit and before db
        // closes.
        Stmt insert(db.handle,
                    "INSERT INTO tblImageData (keyImage, ImageType, ImageData) VALUES (?, ?, ?)");
        for (const ImageRow& row : rows) {
            bindOptionalInt(insert.handle, 1, row.keyImage);
            bindOptionalInt(insert.handle, 2, row.imageType);
            // An empty vector's data() may be null, and SQLite binds a null pointer as NULL. The
            // substitute pointer with size 0 keeps an empty blob distinct from a missing one.
            if (row.imageData)
                sqlite3_bind_blob64(insert.handle, 3,
                                    row.imageData->empty() ? ""
                                                           : (const void*)row.imageData->data(),
                                    row.imageData->size(), SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(insert.handle, 3);
            if (sqlite3_step(insert.handle) != SQLITE_DONE)
                throw std::runtime_error(std::string("fixture insert failed: ") +
                                         sqlite3_errmsg(db.handle));
            // A statement that has been stepped must be reset before new values can be bound. Old
            // bindings survive a reset, but the loop sets all three parameters for each row.
            sqlite3_reset(insert.handle);
        }
    }
    db.exec("COMMIT");
}

std::vector<ImageRow> numberedRows(int count) {
    std::vector<ImageRow> rows;
    for (int i = 1; i <= count; ++i) {
        std::string text = "row " + std::to_string(i);
        rows.push_back({i, 0, Bytes(text.begin(), text.end())});
    }
    return rows;
}

void execSql(const std::filesystem::path& path, const std::string& sql) {
    // The temporary connection closes at the end of this statement, so no handle stays open after
    // the return.
    Db(path).exec(sql);
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Keys are relative, such as "sub/a.bin", so snapshots of the same tree taken before and after an
// action, or of two copies, compare equal when their files do.
std::map<std::string, Bytes> filesUnder(const std::filesystem::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder).string()] =
                readFile(entry.path());
    return files;
}

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("blobview-test-" + std::to_string(rd()));
        // Returns false when the folder already exists, and the loop then draws another number.
        // Other failures throw instead of looping.
        if (std::filesystem::create_directory(path_))
            break;
    }
}

// Uses the error_code overloads because a destructor must not throw. Each entry gets its
// permissions before the iterator advances, which is when it descends, so a locked subfolder is
// opened up in time.
TempDir::~TempDir() {
    std::error_code ec;
    // Tests may make folders read-only; give write access back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    // The iteration visits the content but not the folder itself, which needs write access too
    // before entries can be removed from it.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string sqlBlob(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "X'";
    // The high half of the byte comes first: 0x0F, 0xA0 becomes X'0FA0', and no bytes give X''.
    for (std::uint8_t b : bytes)
        text += std::string{digits[b >> 4], digits[b & 15]};
    return text + "'";
}

} // namespace fixtures

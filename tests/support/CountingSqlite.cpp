// A stand-in for the SQLite client library that counts the calls the store makes: loaded by
// name in place of the real library, it defines the functions counted here and forwards them to
// the real library, which it links (so every other entry point resolves there).
#include <dlfcn.h>
#include <map>
#include <sqlite3.h>
#include <string>
#include <utility>

namespace {

std::map<std::pair<std::string, int>, int>& calls() {
    static std::map<std::pair<std::string, int>, int> counts;
    return counts;
}

template <class Function> Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

/// Calls of `function` for result column `column` since the last reset; -1 stands for
/// sqlite3_step calls that gave a row of a SELECT statement, and for all sqlite3_blob_open calls.
int countingSqliteCalls(const char* function, int column) {
    const auto found = calls().find({function, column});
    return found == calls().end() ? 0 : found->second;
}

void countingSqliteReset() {
    calls().clear();
}

int sqlite3_step(sqlite3_stmt* statement) {
    static const auto step = real<int (*)(sqlite3_stmt*)>("sqlite3_step");
    const int result = step(statement);
    const char* sql = sqlite3_sql(statement);
    if (result == SQLITE_ROW && sql && std::string(sql).rfind("Select", 0) == 0)
        ++calls()[{"sqlite3_step", -1}];
    return result;
}

int sqlite3_blob_open(sqlite3* db, const char* database, const char* table, const char* column,
                      sqlite3_int64 row, int flags, sqlite3_blob** blob) {
    static const auto open = real<int (*)(sqlite3*, const char*, const char*, const char*,
                                          sqlite3_int64, int, sqlite3_blob**)>("sqlite3_blob_open");
    ++calls()[{"sqlite3_blob_open", -1}];
    return open(db, database, table, column, row, flags, blob);
}

#define COUNTED_COLUMN_FUNCTION(Result, name)                                                      \
    Result name(sqlite3_stmt* statement, int column) {                                             \
        static const auto function = real<Result (*)(sqlite3_stmt*, int)>(#name);                  \
        ++calls()[{#name, column}];                                                                \
        return function(statement, column);                                                        \
    }

COUNTED_COLUMN_FUNCTION(const void*, sqlite3_column_blob)
COUNTED_COLUMN_FUNCTION(int, sqlite3_column_bytes)
COUNTED_COLUMN_FUNCTION(const unsigned char*, sqlite3_column_text)
COUNTED_COLUMN_FUNCTION(const void*, sqlite3_column_text16)
COUNTED_COLUMN_FUNCTION(int, sqlite3_column_bytes16)

} // extern "C"

#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

struct sqlite3;
struct sqlite3_stmt;

namespace blobview {

/// An image database opened for appending pictures: the file and the table tblImageData are
/// made when missing. All appends happen in one transaction, which is rolled back unless
/// commit() is called. SQLite errors throw EDatabaseError with the file's name.
class TImageDatabase {
public:
    /// Opens (or creates) the file and begins the transaction, taking the write lock at once
    /// so another writer is found before any picture is read.
    explicit TImageDatabase(std::filesystem::path path);
    ~TImageDatabase();
    TImageDatabase(const TImageDatabase&) = delete;
    TImageDatabase& operator=(const TImageDatabase&) = delete;

    /// Appends one row; a null `data` stores NULL. Returns the new row's keyImage.
    std::int64_t append(std::optional<std::int64_t> imageType,
                        std::optional<std::span<const std::uint8_t>> data);
    void commit();

private:
    struct CloseConnection {
        void operator()(sqlite3* db) const;
    };
    struct FinalizeStatement {
        void operator()(sqlite3_stmt* statement) const;
    };

    void exec(const char* sql);
    [[noreturn]] void fail(int code) const;

    std::filesystem::path path_;
    std::unique_ptr<sqlite3, CloseConnection> db_;
    std::unique_ptr<sqlite3_stmt, FinalizeStatement> insert_;
    bool inTransaction_ = false;
};

} // namespace blobview

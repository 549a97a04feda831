#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

/// One row of tblImageData; std::nullopt stands for NULL.
struct ImageRow {
    std::optional<std::int64_t> keyImage;
    std::optional<std::int64_t> imageType;
    std::optional<Bytes> imageData;
};

/// The table as the program was designed for.
inline const char* const kImageTableSql =
    "CREATE TABLE tblImageData (keyImage INTEGER PRIMARY KEY, ImageType INTEGER, ImageData BLOB)";

/// Writes a new database file (replacing any) holding `createSql` and the rows, in order.
/// `createSql` may hold several statements separated by ";".
void writeImageDatabase(const std::filesystem::path& path, const std::vector<ImageRow>& rows,
                        const std::string& createSql = kImageTableSql);

/// `count` rows with keys 1..count whose ImageData is the text "row N" as bytes.
std::vector<ImageRow> numberedRows(int count);

/// The bytes as an SQL blob literal, X'...'.
std::string sqlBlob(const Bytes& bytes);

/// Runs SQL on a database file through the linked SQLite library (test side only).
void execSql(const std::filesystem::path& path, const std::string& sql);

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);
/// The names of the entries of `folder`, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& folder);
/// Every regular file under `folder` (hidden ones too), by its path relative to it, with its
/// bytes.
std::map<std::string, Bytes> filesUnder(const std::filesystem::path& folder);

/// A fresh directory under the system's temporary folder, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace fixtures

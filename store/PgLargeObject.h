#pragma once

#include "store/PgHandles.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace blobview {

class TPQConnection;

/// An open large object of the server, read only, closed when it goes. Opening one the role
/// may not read raises the server's error (and aborts the transaction: open it within
/// TPQConnection::guarded to go on).
class TPgLargeObject {
public:
    TPgLargeObject(const TPQConnection& db, Oid object);
    ~TPgLargeObject();
    TPgLargeObject(const TPgLargeObject&) = delete;
    TPgLargeObject& operator=(const TPgLargeObject&) = delete;

    /// Calls `chunk(data, size)` for each piece of the object, in order, from the start.
    template <class Chunk> void read(Chunk&& chunk) const {
        std::string buffer(kChunk, '\0');
        for (std::size_t n; (n = readSome(buffer.data(), buffer.size())) > 0;)
            chunk(buffer.data(), n);
    }
    /// Up to `size` bytes from the start.
    std::string head(std::size_t size) const;
    /// The object's length in bytes.
    std::int64_t size() const;

    static constexpr std::size_t kChunk = 256 * 1024;

private:
    std::size_t readSome(char* buffer, std::size_t size) const;

    const TPQConnection& db_;
    int fd_ = -1;
};

/// An oid as the server writes it.
std::string oidText(Oid oid);
/// Whether the object exists (looked up, not opened: opening a missing one aborts).
bool largeObjectExists(const TPQConnection& db, Oid object);

} // namespace blobview

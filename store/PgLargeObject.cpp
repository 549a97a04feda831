/*
 * Reads a large object of the server through a descriptor that lives as long as the C++ object.
 * The constructor opens it by SQL, the reads and the seek go through libpq's lo_ functions, and
 * their failures are raised by the connection.
 */
#include "store/PgLargeObject.h"

#include "store/PgConnection.h"

#include <cstdio>

namespace blobview {

namespace {

constexpr int kInvRead = 0x40000; // libpq's INV_READ

} // namespace

TPgLargeObject::TPgLargeObject(const TPQConnection& db, Oid object) : db_(db) {
    // Opened by a statement rather than libpq's fast path, so that a refusal carries the
    // server's SQLSTATE.
    const TPgResult opened = db.execute(
        "SELECT pg_catalog.lo_open($1::oid, " + std::to_string(kInvRead) + ")", {oidText(object)});
    // The result comes in text format, so the descriptor is parsed from digits.
    fd_ = std::stoi(PQgetvalue(opened.get(), 0, 0));
}

// On a lost connection the descriptor went with the server's session.
TPgLargeObject::~TPgLargeObject() {
    if (!db_.lost())
        lo_close(db_.handle(), fd_);
}

std::size_t TPgLargeObject::readSome(char* buffer, std::size_t size) const {
    const int n = lo_read(db_.handle(), fd_, buffer, size);
    if (n < 0)
        db_.raise(nullptr);
    return static_cast<std::size_t>(n);
}

std::string TPgLargeObject::head(std::size_t size) const {
    std::string bytes(size, '\0');
    std::size_t got = 0;
    // A read may return less than asked, so it goes on until size bytes are in or a read gives 0,
    // the object's end.
    for (std::size_t n; got < size && (n = readSome(bytes.data() + got, size - got)) > 0;)
        got += n;
    bytes.resize(got);
    return bytes;
}

std::int64_t TPgLargeObject::size() const {
    // The end's offset is the length.
    const pg_int64 end = lo_lseek64(db_.handle(), fd_, 0, SEEK_END);
    if (end < 0)
        db_.raise(nullptr);
    return end;
}

std::string oidText(Oid oid) {
    return std::to_string(static_cast<unsigned long>(oid));
}

bool largeObjectExists(const TPQConnection& db, Oid object) {
    const TPgResult found = db.execute(
        "SELECT 1 FROM pg_catalog.pg_largeobject_metadata WHERE oid = $1::oid", {oidText(object)});
    return PQntuples(found.get()) == 1;
}

} // namespace blobview

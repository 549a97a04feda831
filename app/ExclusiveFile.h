#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace blobview {

/// A file opened for writing and held for exclusive use (an exclusive lock that nobody else
/// holds) until closed. Opening never truncates, so a file that cannot be locked is left
/// untouched. A file this object created is removed again unless `commit` was reached.
class ExclusiveFile {
public:
    /// Throws EFCreateError "Unable to create file "%s"".
    explicit ExclusiveFile(const std::string& fileName);
    ~ExclusiveFile();
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;

    /// Replaces the whole content with `bytes` (nothing for an empty span) and keeps the file.
    /// Throws EWriteError "Stream write error". A file this object created is then removed; an
    /// existing one keeps its old content when the room for the new one was found missing
    /// before writing (a full disk, a file size limit), and is left empty otherwise.
    void commit(std::span<const std::uint8_t> bytes);

private:
    std::string fileName_;
    int fd_ = -1;
    bool created_ = false;
    bool committed_ = false;
};

} // namespace blobview

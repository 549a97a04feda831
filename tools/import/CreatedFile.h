#pragma once

#include <filesystem>

namespace blobview {

/// A database file that a run made, removed again (with its journal) unless kept: a run that
/// fails leaves no file behind that it created, and never removes one that was there before.
class TCreatedFile {
public:
    /// Owns the file only when it does not exist yet (it is made later, by SQLite).
    static TCreatedFile ifMissing(std::filesystem::path path);
    /// Makes the file, empty, and owns it; throws EFCreateError when it exists already or
    /// cannot be made, so nothing is ever written over an existing file.
    static TCreatedFile createNew(std::filesystem::path path);

    ~TCreatedFile();
    TCreatedFile(TCreatedFile&& other) noexcept;
    TCreatedFile(const TCreatedFile&) = delete;
    TCreatedFile& operator=(const TCreatedFile&) = delete;
    TCreatedFile& operator=(TCreatedFile&&) = delete;

    void keep() { owned_ = false; }

private:
    TCreatedFile(std::filesystem::path path, bool owned) : path_(std::move(path)), owned_(owned) {}

    std::filesystem::path path_;
    bool owned_;
};

} // namespace blobview

#pragma once

#include <filesystem>
#include <vector>

namespace blobview {

/// Appends one row per picture file to the image database in one transaction. Every file that
/// cannot be added is named on standard error; then nothing is committed, and a database file
/// this run created is removed again. Database errors throw EDatabaseError (after the same
/// clean-up). Returns the number of files that could not be added; 0 means all were.
int importPictures(const std::filesystem::path& database,
                   const std::vector<std::filesystem::path>& files, bool withHeader);

} // namespace blobview

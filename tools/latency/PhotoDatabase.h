#pragma once

#include "picture/PictureBytes.h"

#include <filesystem>

namespace blobview::latency {

/// Writes `count` photo-like JPEG pictures of width x height (smooth colour fields with fine
/// noise, so they encode to the size of real photos) to a new image database.
void writePhotoDatabase(const std::filesystem::path& path, int count, int width, int height);

/// The picture field of the first record.
TSharedPictureBytes firstPicture(const std::filesystem::path& path);

} // namespace blobview::latency

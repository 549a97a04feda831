#pragma once

#include "picture/PictureBytes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace blobview {

/// One row of the sample image database; std::nullopt stands for NULL.
struct TSampleRecord {
    std::optional<std::int64_t> imageType;
    std::optional<TPictureBytes> imageData;
};

/// The sample's rows, keys 1, 2, ... in order. All pictures are drawn here. Record 1 is a plain
/// JPEG; every format of the picture format table is there plain where content detection finds
/// it and behind an extension header; there is one NULL field, one empty field, one field of
/// no known format, one photo-like JPEG of 6000 x 4000, one PNG with transparency and one
/// greyscale picture. Every picture has been checked to show in the viewer. Throws
/// EInvalidGraphicOperation when a picture cannot be written (e.g. a Qt image plugin is
/// missing) and EInvalidGraphic when one would not show.
std::vector<TSampleRecord> makeSampleRecords();

/// Writes the sample to a new file; throws EFCreateError when the file exists already (it is
/// never written over) and removes what it made when anything fails.
void writeSampleDatabase(const std::filesystem::path& path);

} // namespace blobview

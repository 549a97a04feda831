#pragma once

#include "picture/PictureBytes.h"
#include "picture/PictureFormat.h"

#include <optional>
#include <span>

namespace blobview {

/// The picture file a field holds as text: a data URI ("data:image/...;base64," then base64,
/// or "data:image/...," then percent-encoded bytes) or plain base64, white space allowed
/// anywhere in the base64. Only when the decoded bytes are a picture content detection finds;
/// nothing otherwise (text that is not a picture, or bytes that do not look like text).
std::optional<TPictureBytes> pictureFromText(std::span<const std::uint8_t> field);

/// The format of the picture whose text starts with `head` (the first bytes of a field, as a
/// survey reads them): its decodable start detected as content detection does. Null when the
/// head is no such text or its picture is not found from the start alone.
const TPictureFormat* detectTextPicture(std::span<const std::uint8_t> head);

} // namespace blobview

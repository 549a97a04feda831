#pragma once

#include "store/Field.h"

#include <optional>
#include <string>

namespace blobview {

/// A value of a record as a part of a file name: a text or bytes as they are, a number in
/// decimal; nothing for NULL (and for a value left in the table: resolve it first).
std::optional<std::string> nameText(const TFieldValue& value);

} // namespace blobview

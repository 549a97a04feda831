#pragma once

#include <QByteArray>
#include <optional>
#include <string_view>

namespace blobview {

/// Looks up a resource the executable carries (compiled-in Qt resources under ":/blobview"),
/// matching its name without regard to case. Returns nothing when there is none.
std::optional<QByteArray> findResource(std::string_view name);

} // namespace blobview

#pragma once

#include <optional>
#include <string>

namespace blobview {

/// Asks for the password of the database server named, in a modal dialog whose text field
/// hides what is typed; nothing when the user cancels. The password is never shown or logged.
std::optional<std::string> askServerPassword(const std::string& server);

} // namespace blobview

#pragma once

#include <QString>

namespace blobview {

enum class TErrorAnswer { Ok, Cancel };

/// The one error dialog: modal, error icon, the given caption and text, "&OK" (the default
/// button) and "Cancel". Escape and the close box answer Cancel.
TErrorAnswer showErrorDialog(const QString& caption, const QString& text);

} // namespace blobview

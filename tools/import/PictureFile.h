#pragma once

#include "picture/PictureBytes.h"
#include "picture/PictureFormat.h"

#include <QSize>
#include <filesystem>
#include <string_view>

namespace blobview {

/// The viewer's picture area: pictures are checked by decoding them as it will.
inline const QSize kViewerPictureSize(639, 480);

/// A picture field ready to store, and the row of the picture format table it holds.
struct TPictureFieldContent {
    const TPictureFormat* format;
    TSharedPictureBytes field;
};

/// The whole content of a regular file. Throws EStreamError naming the file.
TPictureBytes readWholeFile(const std::filesystem::path& path);

/// The extension header naming `extension`, followed by `picture`.
TPictureBytes withExtensionHeader(std::string_view extension,
                                  std::span<const std::uint8_t> picture);

/// The picture field the import stores for a file: its bytes as they are, with the format found
/// by the viewer's content detection; or, `withHeader`, behind an extension header holding the
/// file's extension (lower case), which then names the format. The field must decode through
/// the viewer's own loading as that format. Throws EInvalidGraphic naming the file otherwise.
TPictureFieldContent makePictureField(const std::filesystem::path& path, TPictureBytes bytes,
                                      bool withHeader);

/// The same check for a field made elsewhere: the viewer's loading must show it as `expected`.
/// Throws EInvalidGraphic with `name` in the message.
void checkPictureField(const std::string& name, const TPictureFormat& expected,
                       const TSharedPictureBytes& field);

} // namespace blobview

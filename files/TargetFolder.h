#pragma once

#include "core/FileDescriptor.h"

#include <string>
#include <string_view>

namespace blobview {

/// Opens the folder `path` once, so that every file written there goes into this one folder
/// however its names change meanwhile. A symbolic link as the last part is followed as the
/// kernel's protected-symlink rule allows: not when it lies in a sticky world-writable folder
/// and belongs neither to this user nor to that folder's owner (someone else may have planted
/// it there). Throws EFCreateError naming the folder and the reason.
FileDescriptor openTargetFolder(const std::string& path);

/// The folder `relative` ("a/b") inside the folder open as `folder`, each missing part made on
/// the way (with `make`); no symbolic link is followed there, so nothing leads out of `folder`.
/// Throws EFCreateError naming `shownPath` (the folder as the user knows it) and the reason.
FileDescriptor openSubfolder(int folder, std::string_view relative, const std::string& shownPath,
                             bool make = true);

} // namespace blobview

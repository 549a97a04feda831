/*
 * Turns a file on disk into the bytes of a picture field and makes sure that the viewer can show
 * them. A file is read whole, its format is settled either by its content or by its extension, and
 * the finished field is then decoded through the viewer's loading. That last check runs on the
 * exact bytes to be stored, header included, so a field is handed back only after it has decoded
 * as the expected format.
 */
#include "tools/import/PictureFile.h"

#include "core/Errors.h"
#include "core/FileDescriptor.h"
#include "core/Text.h"
#include "picture/PictureField.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace blobview {

namespace {

[[noreturn]] void cannotRead(const std::filesystem::path& path, int error) {
    throw EStreamError(path.string() + ": cannot be read: " + std::strerror(error));
}

// A format without a signature cannot be found by its content, so an extension header has to name
// it.
bool shownOnlyBehindHeader(const TPictureFormat& format) {
    return format.signature == nullptr;
}

} // namespace

TPictureBytes readWholeFile(const std::filesystem::path& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        cannotRead(path, errno);
    // The open descriptor is examined, not the path, so the checks and the reads concern the same
    // file even if the path is replaced meanwhile.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        cannotRead(path, errno);
    if (S_ISDIR(info.st_mode))
        cannotRead(path, EISDIR);
    if (!S_ISREG(info.st_mode))
        throw EStreamError(path.string() + ": cannot be read: not a regular file");

    TPictureBytes bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // The end is known only from a read of 0 bytes, so a full buffer is enlarged before the next
    // read; asking for 0 bytes would look like the end. A file of 100 bytes fills the buffer,
    // which grows to 65636, reads 0 and is cut back to 100.
    for (;;) {
        if (done == bytes.size())
            bytes.resize(bytes.size() + 65536); // the file grew since fstat
        const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            cannotRead(path, errno);
        }
        if (got == 0)
            break;
        done += std::size_t(got);
    }
    bytes.resize(done);
    return bytes;
}

// For "jpg" the field starts 03 00 00 00 6a 70 67, then the picture follows.
TPictureBytes withExtensionHeader(std::string_view extension,
                                  std::span<const std::uint8_t> picture) {
    TPictureBytes field;
    field.reserve(4 + extension.size() + picture.size());
    const auto length = static_cast<std::uint32_t>(extension.size());
    for (int shift = 0; shift < 32; shift += 8)
        field.push_back(std::uint8_t(length >> shift)); // little-endian
    field.insert(field.end(), extension.begin(), extension.end());
    field.insert(field.end(), picture.begin(), picture.end());
    return field;
}

TPictureFieldContent makePictureField(const std::filesystem::path& path, TPictureBytes bytes,
                                      bool withHeader) {
    const std::string name = path.string();
    if (bytes.empty())
        throw EInvalidGraphic(name + ": the file is empty");

    std::string extension = path.extension().string();
    if (!extension.empty())
        extension = lowerAscii(extension.substr(1));
    // Without a header this result only makes the error message more exact; the content decides
    // the format.
    const TPictureFormat* named = findFormatByExtension(extension);

    const TPictureFormat* format = nullptr;
    TPictureBytes field;
    if (withHeader) {
        if (extension.empty())
            throw EInvalidGraphic(name + ": has no extension to name its format in the header");
        if (!named)
            throw EInvalidGraphic(name + ": the extension \"" + extension +
                                  "\" names no picture format blobview knows");
        format = named;
        field = withExtensionHeader(extension, bytes);
    } else {
        format = detectFormat(bytes);
        if (!format) {
            if (named && shownOnlyBehindHeader(*named))
                throw EInvalidGraphic(name + ": a picture of the format " + named->name +
                                      " is shown only behind an extension header: import it "
                                      "with --header");
            throw EInvalidGraphic(name + ": not a picture in a format blobview recognises");
        }
        field = std::move(bytes);
    }
    TSharedPictureBytes blob = std::make_shared<const TPictureBytes>(std::move(field));
    checkPictureField(name, *format, blob);
    return {format, std::move(blob)};
}

void checkPictureField(const std::string& name, const TPictureFormat& expected,
                       const TSharedPictureBytes& field) {
    std::unique_ptr<TPicture> picture;
    try {
        picture = loadPictureField(field, kViewerPictureSize);
    } catch (const Exception& e) {
        throw EInvalidGraphic(name + ": cannot be shown as " + expected.name + ": " + e.message());
    }
    // Formats are compared by address, so `expected` must be the row of the format table itself,
    // not a copy.
    if (!picture || &picture->format() != &expected)
        throw EInvalidGraphic(name + ": cannot be shown as " + expected.name +
                              ": the data is damaged or not of that format");
}

} // namespace blobview

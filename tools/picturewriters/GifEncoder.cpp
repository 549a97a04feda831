/*
 * Turns an image into the bytes of a single-image GIF, held in memory. A first pass over the
 * pixels builds the palette and one table index per pixel, so a picture with too many colours is
 * refused before giflib is started. The giflib calls then follow the order of the file: version,
 * screen with the global table, optional transparency, image descriptor, rows, close. Failures of
 * giflib leave through gifError as EInvalidGraphicOperation, while the two deleters free what is
 * still held.
 */
#include "tools/picturewriters/GifEncoder.h"

#include "core/Errors.h"

#include <gif_lib.h>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace blobview {

namespace {

[[noreturn]] void gifError(int code) {
    // Null for a code giflib does not know, which must not be added to a string.
    const char* text = GifErrorString(code);
    throw EInvalidGraphicOperation(std::string("cannot write a GIF picture: ") +
                                   (text ? text : "unknown giflib error"));
}

// giflib's write callback; UserData is the pointer given to EGifOpen. A return value other than
// count would be taken as a failed write.
int appendToByteArray(GifFileType* gif, const GifByteType* bytes, int count) {
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), count);
    return count;
}

// Closes the encoder when an exception cuts the writing short; the close error is dropped because
// the first error is already on its way.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        EGifCloseFile(gif, &ignored);
    }
};

struct ColourMapFreer {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

} // namespace

QByteArray encodeGif(const QImage& image, int transparentIndex) {
    if (image.isNull() || image.width() > 0xffff || image.height() > 0xffff)
        throw EInvalidGraphicOperation("a GIF picture needs a size from 1 x 1 to 65535 x 65535");
    // The colour table: the picture's own colours in the order they first appear.
    std::vector<QRgb> palette;
    std::unordered_map<QRgb, GifPixelType> indexOf;
    std::vector<GifPixelType> indices;
    indices.reserve(std::size_t(image.width()) * std::size_t(image.height()));
    const QImage source = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            // Format_RGB32 does not promise the top byte, so it is set to keep equal colours equal
            // as keys.
            const QRgb colour = line[x] | 0xff000000u;
            auto found = indexOf.find(colour);
            if (found == indexOf.end()) {
                // Tested before adding, so colour 257 throws and each index fits a byte.
                if (palette.size() == 256)
                    throw EInvalidGraphicOperation("a GIF picture holds at most 256 colours");
                found = indexOf.emplace(colour, GifPixelType(palette.size())).first;
                palette.push_back(colour);
            }
            indices.push_back(found->second);
        }
    }
    // The colour table holds a power of two entries, at least 2; the rest are black.
    int tableBits = 1;
    // Five colours give 3 bits and 8 entries; a single colour stays at 1 bit and 2 entries.
    while ((std::size_t(1) << tableBits) < palette.size())
        ++tableBits;
    std::unique_ptr<ColorMapObject, ColourMapFreer> map(GifMakeMapObject(1 << tableBits, nullptr));
    if (!map)
        gifError(E_GIF_ERR_NOT_ENOUGH_MEM);
    for (std::size_t i = 0; i < palette.size(); ++i)
        map->Colors[i] = {GifByteType(qRed(palette[i])), GifByteType(qGreen(palette[i])),
                          GifByteType(qBlue(palette[i]))};

    // Declared before gif so that it outlives it: closing the encoder can still write here.
    QByteArray out;
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(EGifOpen(&out, appendToByteArray, &error));
    if (!gif)
        gifError(error);
    // Must come before the screen descriptor, which writes the file header with the version.
    EGifSetGifVersion(gif.get(), true); // GIF89a
    if (EGifPutScreenDesc(gif.get(), image.width(), image.height(), tableBits, 0, map.get()) ==
        GIF_ERROR)
        gifError(gif->Error);
    // The limit is the table size, not the number of colours: with 5 colours in 8 entries, index 6
    // is accepted and 8 is ignored like -1. The extension goes before the image descriptor because
    // it applies to the image that follows.
    if (transparentIndex >= 0 && transparentIndex < map->ColorCount) {
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSAL_UNSPECIFIED;
        control.DelayTime = 0;
        control.TransparentColor = transparentIndex;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&control, extension);
        if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, int(length), extension) ==
            GIF_ERROR)
            gifError(gif->Error);
    }
    // No local colour map, so the indices refer to the global table.
    if (EGifPutImageDesc(gif.get(), 0, 0, image.width(), image.height(), false, nullptr) ==
        GIF_ERROR)
        gifError(gif->Error);
    // The indices lie row after row without padding, so row y starts at y times the width.
    for (int y = 0; y < image.height(); ++y)
        if (EGifPutLine(gif.get(), indices.data() + std::size_t(y) * std::size_t(image.width()),
                        image.width()) == GIF_ERROR)
            gifError(gif->Error);
    // Closing writes the trailer; the handle is gone whatever the result.
    if (EGifCloseFile(gif.release(), &error) == GIF_ERROR)
        gifError(error);
    return out;
}

} // namespace blobview

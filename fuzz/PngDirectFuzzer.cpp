// The direct PNG decoder against libpng: whatever the direct path accepts, libpng accepts
// too, with the same pixels, format and consumed length; whatever it passes on, libpng
// decides. A difference is reported as a crash. Inputs of even length get every chunk's CRC
// set right first, so mutations reach the pixels instead of stopping at the checksum.
#include "core/Errors.h"
#include "picture/PngDecoder.h"
#include "picture/PngDirectDecoder.h"

#include <cstdlib>
#include <libdeflate.h>
#include <vector>

using namespace blobview;

namespace {

void setChunkCrcs(std::vector<std::uint8_t>& file) {
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t{file[at]} << 24 | std::uint32_t{file[at + 1]} << 16 |
               std::uint32_t{file[at + 2]} << 8 | file[at + 3];
    };
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t length = be32(at);
        if (length > file.size() - at - 12)
            break;
        const std::uint32_t crc = libdeflate_crc32(0, file.data() + at + 4, length + 4);
        for (int i = 0; i < 4; ++i)
            file[at + 8 + length + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        at += length + 12;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    if (size % 2 == 0)
        setChunkCrcs(file);
    const std::span<const std::uint8_t> bytes(file);
    const auto direct = decodePngDirect(bytes);
    if (!direct) {
        try {
            decodePng(bytes);
        } catch (const EInvalidGraphic&) {
        }
        return 0;
    }
    TDecodedImage libpng;
    try {
        libpng = decodePngWithLibpng(bytes);
    } catch (const EInvalidGraphic&) {
        std::abort(); // accepted what libpng refuses
    }
    if (direct->raster.format() != libpng.raster.format() || direct->raster != libpng.raster ||
        direct->size != libpng.size || direct->consumed != libpng.consumed)
        std::abort();
    return 0;
}

/*
 * Decodes a plain PBM by reading it as text through one forward cursor. decodePlainPbm takes the
 * width, the height and then one digit for each pixel from the same PlainText, so the order of
 * these calls is the file's order. Damaged or short data ends in an exception, and no partial
 * raster is returned.
 */
#include "picture/PlainPbmDecoder.h"

#include "core/Errors.h"

#include <algorithm>

namespace blobview {

namespace {

// Cursor over the text after "P1". It keeps a view, so the bytes must outlive it.
class PlainText {
public:
    explicit PlainText(std::span<const std::uint8_t> bytes) : b_(bytes) {}

    /// Skips white space and comments; false at the end of the data.
    bool skipSpace() {
        while (at_ < b_.size()) {
            const std::uint8_t c = b_[at_];
            if (c == '#') {
                // Stops on the line end itself, which the next pass skips as white space.
                while (at_ < b_.size() && b_[at_] != '\n' && b_[at_] != '\r')
                    ++at_;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                ++at_;
            } else {
                return true;
            }
        }
        return false;
    }

    /// A positive decimal number of the header.
    std::int64_t number() {
        if (!skipSpace())
            endsEarly();
        std::int64_t value = 0;
        const std::size_t start = at_;
        while (at_ < b_.size() && b_[at_] >= '0' && b_[at_] <= '9') {
            // Checking after every digit keeps the value within int range, so the next
            // multiplication cannot overflow.
            value = value * 10 + (b_[at_++] - '0');
            if (value > 0x7fffffff)
                damaged();
        }
        if (at_ == start || value == 0)
            damaged();
        return value;
    }

    /// The next pixel digit: 0 or 1.
    int digit() {
        if (!skipSpace())
            endsEarly();
        // Takes a single byte, so "0110" is four pixels.
        const std::uint8_t c = b_[at_++];
        if (c != '0' && c != '1')
            damaged();
        return c - '0';
    }

    // Static, so that decodePlainPbm can also report bad input before it has a PlainText.
    [[noreturn]] static void endsEarly() { throw EInvalidGraphic("The PNM data ends too early"); }
    [[noreturn]] static void damaged() { throw EInvalidGraphic("The PNM data is damaged"); }

private:
    std::span<const std::uint8_t> b_;
    std::size_t at_ = 2; // after "P1"
};

} // namespace

TDecodedImage decodePlainPbm(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '1')
        PlainText::damaged();
    PlainText text(bytes);
    const std::int64_t width = text.number();
    const std::int64_t height = text.number();
    if (!rasterFits(width, height))
        throw EInvalidGraphic(rasterTooLargeMessage(width, height));
    // Each pixel needs at least one byte of data: a size the data cannot fill is refused before
    // the raster is allocated.
    if (width * height > static_cast<std::int64_t>(bytes.size()))
        PlainText::endsEarly();
    // The casts lose nothing, as number() refuses values above 0x7fffffff.
    QImage raster(static_cast<int>(width), static_cast<int>(height), QImage::Format_Mono);
    if (raster.isNull())
        throw EInvalidGraphic(rasterTooLargeMessage(width, height));
    // Index 0 is white and 1 black, so a digit serves directly as the pixel's bit.
    raster.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int y = 0; y < raster.height(); ++y) {
        std::uint8_t* row = raster.scanLine(y);
        // A new QImage's pixels are uninitialised, and the loop below sets only the black ones.
        std::fill(row, row + raster.bytesPerLine(), 0);
        // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
        for (int x = 0; x < raster.width(); ++x)
            if (text.digit())
                row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    return {raster, raster.size(), bytes.size()};
}

} // namespace blobview

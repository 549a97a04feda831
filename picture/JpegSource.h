#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>
#include <span>
#include <utility>
#include <vector>

namespace blobview {

/// libjpeg's data source over one byte buffer, from which byte ranges can be left out once
/// the header is read (so whole scans are never handed to the decoder). Like libjpeg's memory
/// source it warns and inserts an end-of-image marker when the data runs out.
class JpegSource {
public:
    explicit JpegSource(std::span<const std::uint8_t> bytes);
    JpegSource(const JpegSource&) = delete;
    JpegSource& operator=(const JpegSource&) = delete;

    void install(j_decompress_ptr info);
    /// From the current read position on, hands out the buffer without `dropped` (sorted,
    /// disjoint ranges at or after the position).
    void leaveOut(const std::vector<std::pair<std::size_t, std::size_t>>& dropped);
    /// Offset of the read position in the buffer; its size once the data ran out.
    std::size_t position() const;

private:
    static void initSource(j_decompress_ptr) {}
    static boolean fillInputBuffer(j_decompress_ptr info);
    static void skipInputData(j_decompress_ptr info, long count);
    static void termSource(j_decompress_ptr) {}
    static JpegSource& of(j_decompress_ptr info);
    /// Moves the read position to the next range left to hand out; false when none is left.
    bool advance();

    struct Manager {
        jpeg_source_mgr pub; // first member: libjpeg hands back a pointer to it
        JpegSource* self;
    };
    Manager manager_{};
    std::span<const std::uint8_t> bytes_;
    std::vector<std::pair<std::size_t, std::size_t>> ranges_; // still to hand out
    std::size_t next_ = 0;
};

} // namespace blobview

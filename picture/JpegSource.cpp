/*
 * Feeds libjpeg from one byte buffer. The constructor exposes the whole buffer at once; leaveOut
 * later cuts the unread rest into ranges, which fillInputBuffer hands out one by one through
 * advance. libjpeg itself moves the read pointer and count in manager_, so position is worked out
 * from them. install has to come before libjpeg reads anything, leaveOut after the header.
 */
#include "picture/JpegSource.h"

#include <jerror.h>

namespace blobview {

namespace {
const JOCTET kFakeEoi[2] = {0xff, JPEG_EOI};
}

JpegSource::JpegSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
    manager_.self = this;
    manager_.pub.init_source = initSource;
    manager_.pub.fill_input_buffer = fillInputBuffer;
    manager_.pub.skip_input_data = skipInputData;
    manager_.pub.resync_to_restart = jpeg_resync_to_restart;
    manager_.pub.term_source = termSource;
    manager_.pub.next_input_byte = bytes.data();
    manager_.pub.bytes_in_buffer = bytes.size();
}

void JpegSource::install(j_decompress_ptr info) {
    info->src = &manager_.pub;
}

void JpegSource::leaveOut(const std::vector<std::pair<std::size_t, std::size_t>>& dropped) {
    if (dropped.empty())
        return;
    std::size_t from = position();
    ranges_.clear();
    next_ = 0;
    for (const auto& [begin, end] : dropped) {
        // Keeps the gap before each dropped range: at position 100 of 1000 bytes, dropping 300 to
        // 500 leaves 100 to 300 and 500 to 1000.
        ranges_.emplace_back(from, begin);
        from = end;
    }
    ranges_.emplace_back(from, bytes_.size());
    manager_.pub.bytes_in_buffer = 0; // with nothing left, libjpeg asks and gets the end
    advance();
}

std::size_t JpegSource::position() const {
    const auto at = reinterpret_cast<std::uintptr_t>(manager_.pub.next_input_byte);
    const auto base = reinterpret_cast<std::uintptr_t>(bytes_.data());
    if (at < base || at > base + bytes_.size())
        return bytes_.size(); // in the inserted end-of-image marker
    return at - base;
}

JpegSource& JpegSource::of(j_decompress_ptr info) {
    return *reinterpret_cast<Manager*>(info->src)->self;
}

bool JpegSource::advance() {
    while (next_ < ranges_.size()) {
        const auto [begin, end] = ranges_[next_++];
        // Adjacent dropped ranges leave an empty gap; libjpeg reads a byte right after a refill,
        // so a range must hold at least one.
        if (end > begin) {
            manager_.pub.next_input_byte = bytes_.data() + begin;
            manager_.pub.bytes_in_buffer = end - begin;
            return true;
        }
    }
    return false;
}

boolean JpegSource::fillInputBuffer(j_decompress_ptr info) {
    JpegSource& self = of(info);
    if (self.advance())
        return TRUE;
    WARNMS(info, JWRN_JPEG_EOF);
    self.manager_.pub.next_input_byte = kFakeEoi;
    self.manager_.pub.bytes_in_buffer = sizeof kFakeEoi;
    return TRUE;
}

void JpegSource::skipInputData(j_decompress_ptr info, long count) {
    if (count <= 0)
        return;
    jpeg_source_mgr* src = info->src;
    auto n = static_cast<std::size_t>(count);
    // A skip can cross ranges: 50 bytes with 20 left takes 30 from the next one.
    while (n > src->bytes_in_buffer) {
        n -= src->bytes_in_buffer;
        fillInputBuffer(info);
    }
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
}

} // namespace blobview

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace blobview {

// Unsigned integers as picture files store them, read from `at` (the caller has checked that
// the bytes are there): little-endian (le) or big-endian (be), 16 or 32 bits.

inline std::uint32_t le16(const std::uint8_t* at) {
    return at[0] | std::uint32_t{at[1]} << 8;
}
inline std::uint32_t le32(const std::uint8_t* at) {
    return le16(at) | le16(at + 2) << 16;
}
inline std::uint32_t be16(const std::uint8_t* at) {
    return std::uint32_t{at[0]} << 8 | at[1];
}
inline std::uint32_t be32(const std::uint8_t* at) {
    return be16(at) << 16 | be16(at + 2);
}

inline std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return le16(b.data() + at);
}
inline std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return le32(b.data() + at);
}
inline std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return be16(b.data() + at);
}
inline std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return be32(b.data() + at);
}

} // namespace blobview

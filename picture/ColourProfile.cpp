/*
 * Finds out which colour space a compressed picture's pixels are in, without decoding the pixels.
 * One reader is chosen by picture kind; it walks the container, or asks libheif or libjxl, and
 * answers with an ICC profile, with sRGB, or with primaries and a curve. Readers report no errors:
 * where they find no usable colour information, they return a source as it is default-made. ICC
 * bytes leave through iccSource, which holds them to kMaxColourProfileBytes. The readers share no
 * state, and a returned profile is a copy, so the input has to outlive just the call.
 */
#include "picture/ColourProfile.h"

#include "picture/ByteOrder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <libdeflate.h>
#include <libheif/heif.h>
#include <memory>
#include <optional>
#include <zlib.h>

namespace blobview {

namespace {

using TBytes = std::span<const std::uint8_t>;

// Takes over the bytes without copying them. Empty or oversized bytes leave the source
// default-made, so callers can pass on what they found without checking for that themselves.
TColourSource iccSource(std::vector<std::uint8_t> icc) {
    TColourSource source;
    if (icc.empty() || icc.size() > kMaxColourProfileBytes)
        return source;
    source.kind = TColourSource::TKind::Icc;
    source.icc = std::move(icc);
    return source;
}

// The size is checked ahead of the copy, so an oversized profile costs no allocation. An empty one
// is left to the overload above.
TColourSource iccSource(TBytes icc) {
    if (icc.size() > kMaxColourProfileBytes)
        return {};
    return iccSource(std::vector<std::uint8_t>(icc.begin(), icc.end()));
}

// --- JPEG: APP2 segments "ICC_PROFILE\0", sequence number, count, then a piece of the profile.

TColourSource jpegSource(TBytes bytes) {
    constexpr char kTag[] = "ICC_PROFILE";
    // Stays 0 when no frame header comes ahead of the scans; a CMYK profile is then refused below,
    // and other profiles pass.
    int components = 0; // of the frame
    // Views into the input, one slot for each announced piece. An empty slot means the piece has
    // not been seen yet.
    std::vector<TBytes> pieces;
    std::size_t total = 0;
    if (bytes.size() < 4 || bytes[0] != 0xff || bytes[1] != 0xd8)
        return {};
    // Marker and length take 4 bytes, so all four can be read without further checks. A file that
    // ends before its scans still gives the profile if the pieces are complete.
    for (std::size_t at = 2; at + 4 <= bytes.size();) {
        if (bytes[at] != 0xff)
            return {};
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0xff) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) { // no length
            at += 2;
            continue;
        }
        if (marker == 0xda || marker == 0xd9) // the scans begin: every APPn came before
            break;
        // The length counts its own two bytes but not the marker's: a length of 16 leaves 14 bytes
        // of data and moves `at` on by 18. Less than 2 would make the subtraction for `size` wrap
        // around.
        const std::size_t length = std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        if (length < 2 || length > bytes.size() - at - 2)
            return {};
        const std::uint8_t* data = bytes.data() + at + 4;
        const std::size_t size = length - 2;
        // C4, C8 and CC lie in the range of the frame markers but do not start a frame. In a frame
        // header the component count follows precision (1 byte), height (2) and width (2), hence
        // data[5].
        const bool frame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame && size >= 6)
            components = data[5];
        // sizeof kTag is 12, as it includes the terminating zero that is part of the tag. More
        // than 14 bytes are asked for, so a stored piece has at least one byte and cannot be
        // mistaken for an empty slot.
        if (marker == 0xe2 && size > sizeof kTag + 2 && std::memcmp(data, kTag, sizeof kTag) == 0) {
            const unsigned sequence = data[sizeof kTag];
            const unsigned count = data[sizeof kTag + 1];
            // The first segment fixes the count, and later ones must repeat it; otherwise the
            // resize below could drop or add slots. Sequence numbers start at 1, so segment 2 of 3
            // fills pieces[1], whatever order the segments come in.
            if (count == 0 || sequence == 0 || sequence > count ||
                (!pieces.empty() && pieces.size() != count))
                return {};
            pieces.resize(count);
            TBytes& piece = pieces[sequence - 1];
            if (!piece.empty())
                return {}; // the same piece twice
            piece = {data + sizeof kTag + 2, size - sizeof kTag - 2};
            // Summed up while still nothing is copied, so that the reserve below is bounded.
            total += piece.size();
            if (total > kMaxColourProfileBytes)
                return {};
        }
        at += 2 + length;
    }
    // One missing piece discards the whole profile, as the rest joined together would be a damaged
    // one.
    if (pieces.empty() ||
        std::any_of(pieces.begin(), pieces.end(), [](TBytes piece) { return piece.empty(); }))
        return {};
    std::vector<std::uint8_t> icc;
    icc.reserve(total);
    for (TBytes piece : pieces)
        icc.insert(icc.end(), piece.begin(), piece.end());
    // A CMYK profile belongs to four components and only there (the header's colour space
    // field); any other pairing is a profile that does not describe these pixels.
    const bool cmykProfile = icc.size() >= 20 && std::memcmp(icc.data() + 16, "CMYK", 4) == 0;
    if (cmykProfile != (components == 4))
        return {};
    return iccSource(std::move(icc));
}

// --- PNG: iCCP before sRGB before cHRM and gAMA, all ahead of the first IDAT.

/// The zlib stream inflated, or nothing when it is damaged or inflates to more than the limit.
std::optional<std::vector<std::uint8_t>> inflateBounded(TBytes stream) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    std::uint8_t piece[16384];
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    int status = Z_OK;
    // The output may pass the limit by up to one piece of 16384 bytes before the loop notices, so
    // memory stays bounded however far the stream would expand.
    while (status == Z_OK && out.size() <= kMaxColourProfileBytes) {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        status = inflate(&z, Z_NO_FLUSH); // Z_BUF_ERROR when the stream is cut short
        out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
    }
    inflateEnd(&z);
    // The size is tested again because the stream can reach its proper end in the very round that
    // passes the limit.
    if (status != Z_STREAM_END || out.size() > kMaxColourProfileBytes)
        return std::nullopt;
    return out;
}

TColourSource pngSource(TBytes bytes) {
    constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0)
        return {};
    std::optional<TBytes> iccp;
    bool srgb = false;
    std::optional<std::uint32_t> gamma;
    std::optional<std::array<double, 8>> chromaticities;
    // Length, name and CRC make 12 bytes around the data. `at` never passes the end, since the
    // length is checked before it is added, so the subtraction cannot wrap. A chunk that is cut
    // short ends the walk, and what was found before it still counts.
    for (std::size_t at = 8; bytes.size() - at >= 12;) {
        const std::uint8_t* chunk = bytes.data() + at;
        const std::uint32_t length = be32(chunk);
        if (length > bytes.size() - at - 12)
            break;
        const std::uint8_t* name = chunk + 4;
        const std::uint8_t* data = chunk + 8;
        if (std::memcmp(name, "IDAT", 4) == 0 || std::memcmp(name, "IEND", 4) == 0)
            break;
        at += std::size_t{length} + 12;
        const auto is = [&](const char* expected) { return std::memcmp(name, expected, 4) == 0; };
        if (!(is("iCCP") || is("sRGB") || is("gAMA") || is("cHRM")))
            continue;
        // The CRC covers the name and the data but not the length field, hence length + 4 bytes
        // starting at the name. It is computed just for the four chunks that are used.
        if (libdeflate_crc32(0, name, std::size_t{length} + 4) != be32(data + length))
            continue; // a damaged chunk says nothing
        if (is("iCCP") && !iccp) {
            // A name of 1 to 79 bytes, its terminating zero, compression method 0, the stream.
            const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, 0, length));
            // Without a terminating zero nameLength becomes the whole length, and the test below
            // then fails on nameLength + 2 < length. That same test keeps at least one byte for
            // the stream.
            const std::size_t nameLength = end ? static_cast<std::size_t>(end - data) : length;
            if (nameLength >= 1 && nameLength <= 79 && nameLength + 2 < length &&
                data[nameLength + 1] == 0)
                iccp = TBytes(data + nameLength + 2, length - nameLength - 2);
        } else if (is("sRGB") && length == 1) {
            srgb = true;
        } else if (is("gAMA") && length == 4 && !gamma) {
            gamma = be32(data);
        } else if (is("cHRM") && length == 32 && !chromaticities) {
            std::array<double, 8> values{};
            // White, red, green and blue, each as x then y, stored times 100000: 31270 becomes
            // 0.3127.
            for (std::size_t i = 0; i < 8; ++i)
                values[i] = be32(data + 4 * i) / 100000.0;
            chromaticities = values;
        }
    }
    if (iccp) {
        if (auto icc = inflateBounded(*iccp))
            return iccSource(std::move(*icc));
        return {}; // a damaged profile: shown as without one, not by the weaker chunks
    }
    TColourSource source;
    if (srgb) {
        source.kind = TColourSource::TKind::Srgb;
        return source;
    }
    // A gamma of 0 has to go here in any case, because it is divided by below.
    if (gamma && (*gamma == 0 || *gamma > 1000000))
        gamma.reset(); // a curve no picture has
    // gAMA 1/2.2, alone or with sRGB's own chromaticities, is what sRGB pictures carry (many
    // writers add both to every file): it is taken as sRGB, as browsers take it.
    const TTaggedColour srgbColour;
    if (chromaticities && std::equal(chromaticities->begin(), chromaticities->end(),
                                     srgbColour.chromaticities.begin(),
                                     [](double a, double b) { return std::abs(a - b) < 0.0015; }))
        chromaticities.reset();
    if (!gamma && !chromaticities)
        return source;
    // Holds for stored values around 45455, that is exponents from about 2.17 to 2.22. With
    // chromaticities that differ from sRGB's the same gamma stays a tagged source.
    if (!chromaticities && gamma && *gamma >= 45000 && *gamma <= 46000) {
        source.kind = TColourSource::TKind::Srgb;
        return source;
    }
    source.kind = TColourSource::TKind::Tagged;
    if (chromaticities)
        source.tagged.chromaticities = *chromaticities;
    if (gamma) {
        source.tagged.curve = TTaggedColour::TCurve::Gamma;
        // The file stores the encoding exponent and the source wants its inverse: 50000 gives 2.0.
        source.tagged.gamma = 100000.0 / *gamma;
    }
    return source;
}

// --- WebP: the ICCP chunk of an extended (VP8X) file.

TColourSource webpSource(TBytes bytes) {
    // The size field of the RIFF header, bytes 4 to 7, is not consulted; the bounds come from the
    // bytes at hand.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WEBP", 4) != 0)
        return {};
    // A chunk's padding byte may be missing at the very end: `at` can pass the size by one.
    for (std::size_t at = 12; at <= bytes.size() && bytes.size() - at >= 8;) {
        const std::uint8_t* chunk = bytes.data() + at;
        const std::size_t size = le32(chunk + 4);
        if (size > bytes.size() - at - 8)
            return {};
        if (std::memcmp(chunk, "ICCP", 4) == 0)
            return iccSource(TBytes(chunk + 8, size));
        if (std::memcmp(chunk, "VP8 ", 4) == 0 || std::memcmp(chunk, "VP8L", 4) == 0)
            return {}; // the pixels come after the profile
        // Chunks are padded to an even size, and the size field leaves the padding out: a size of
        // 5 moves on by 14.
        at += 8 + size + (size & 1);
    }
    return {};
}

// --- TIFF: tag 34675 of the first directory.

TColourSource tiffSource(TBytes bytes) {
    if (bytes.size() < 8)
        return {};
    const bool little = bytes[0] == 'I' && bytes[1] == 'I';
    if (!little && !(bytes[0] == 'M' && bytes[1] == 'M'))
        return {};
    // Neither reader checks bounds; each use below must have made sure that the bytes exist.
    const auto u16 = [&](std::size_t at) {
        return little ? std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8
                      : std::uint32_t{bytes[at]} << 8 | bytes[at + 1];
    };
    const auto u32 = [&](std::size_t at) {
        return little ? le32(bytes.data() + at) : be32(bytes.data() + at);
    };
    if (u16(2) != 42)
        return {};
    const std::size_t directory = u32(4);
    // The directory cannot overlap the 8-byte header and must leave room for its 2-byte entry
    // count. This also keeps the subtraction in the next check from wrapping.
    if (directory < 8 || directory > bytes.size() - 2)
        return {};
    const std::size_t entries = u16(directory);
    if (entries * 12 > bytes.size() - directory - 2)
        return {};
    for (std::size_t i = 0; i < entries; ++i) {
        // An entry is 12 bytes: tag (2), type (2), count (4), then the value or its offset (4).
        const std::size_t entry = directory + 2 + 12 * i;
        if (u16(entry) != 34675)
            continue;
        const std::uint32_t type = u16(entry + 2);
        const std::size_t count = u32(entry + 4);
        // Values of up to 4 bytes sit in the entry itself, so the field read next is an offset
        // just for larger counts.
        if ((type != 7 && type != 1) || count <= 4) // UNDEFINED or BYTE; no profile fits in 4
            return {};
        const std::size_t offset = u32(entry + 8);
        // Offsets count from the start of the file. Comparing with what remains after the offset
        // avoids a sum that could overflow.
        if (offset > bytes.size() || count > bytes.size() - offset)
            return {};
        return iccSource(bytes.subspan(offset, count));
    }
    return {};
}

// --- HEIF and AVIF: the primary image's colr box, through libheif.

struct HeifContextFree {
    // The three deleters let unique_ptr release libheif's objects on each early return of
    // heifSource.
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct NclxFree {
    void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};

/// nclx primaries and transfer as a colour space; None for what cannot be shown on an sRGB
/// screen without tone mapping (PQ, HLG) or is not known.
TColourSource nclxSource(const heif_color_profile_nclx& nclx) {
    TColourSource source;
    using TCurve = TTaggedColour::TCurve;
    TCurve curve;
    // Used with the Gamma curve alone; 2.2 is System M's value, and System B/G replaces it.
    double gamma = 2.2;
    switch (nclx.transfer_characteristics) {
    case heif_transfer_characteristic_IEC_61966_2_1:
    case heif_transfer_characteristic_unspecified:
        curve = TCurve::Srgb;
        break;
    case heif_transfer_characteristic_ITU_R_BT_709_5:
    case heif_transfer_characteristic_ITU_R_BT_601_6:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit:
        curve = TCurve::Rec709;
        break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
        curve = TCurve::Gamma;
        break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
        curve = TCurve::Gamma;
        gamma = 2.8;
        break;
    case heif_transfer_characteristic_linear:
        curve = TCurve::Linear;
        break;
    default:
        return source;
    }
    const bool srgbPrimaries = nclx.color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                               nclx.color_primaries == heif_color_primaries_unspecified;
    // Both halves must match. BT.709 primaries with the BT.709 transfer become a tagged source
    // with the Rec709 curve and the default chromaticities.
    if (srgbPrimaries && curve == TCurve::Srgb) {
        source.kind = TColourSource::TKind::Srgb;
        return source;
    }
    source.kind = TColourSource::TKind::Tagged;
    source.tagged.curve = curve;
    source.tagged.gamma = gamma;
    if (!srgbPrimaries)
        source.tagged.chromaticities = {nclx.color_primary_white_x, nclx.color_primary_white_y,
                                        nclx.color_primary_red_x,   nclx.color_primary_red_y,
                                        nclx.color_primary_green_x, nclx.color_primary_green_y,
                                        nclx.color_primary_blue_x,  nclx.color_primary_blue_y};
    return source;
}

TColourSource heifSource(TBytes bytes) {
    std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
    if (!context)
        return {};
    // Set ahead of the read, so that the limit already holds while the file is parsed.
    heif_context_set_maximum_image_size_limit(context.get(), 8192);
    // The context goes on pointing into `bytes`, which is fine here because it is freed before
    // this function returns.
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(),
                                                   nullptr)
            .code != heif_error_Ok)
        return {};
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return {};
    // Declared after the context, so it is released before the context is.
    std::unique_ptr<heif_image_handle, HeifHandleRelease> handle(rawHandle);
    switch (heif_image_handle_get_color_profile_type(handle.get())) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
        const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle.get());
        if (size == 0 || size > kMaxColourProfileBytes)
            return {};
        std::vector<std::uint8_t> icc(size);
        if (heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code != heif_error_Ok)
            return {};
        return iccSource(std::move(icc));
    }
    case heif_color_profile_type_nclx: {
        heif_color_profile_nclx* raw = nullptr;
        // The library may hand out a profile with its error: it is freed either way.
        const heif_error error = heif_image_handle_get_nclx_color_profile(handle.get(), &raw);
        std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(raw);
        if (error.code != heif_error_Ok)
            return {};
        // Success without a profile counts as no colour information.
        return nclx ? nclxSource(*nclx) : TColourSource{};
    }
    default:
        return {};
    }
}

// --- JPEG XL: the colour encoding of the pixels the decoder puts out.

TColourSource jxlSource(TBytes bytes) {
    const JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    if (!decoder)
        return {};
    JxlDecoder* dec = decoder.get();
    // The colour encoding is the one event asked for, so processing stops there and no pixels are
    // decoded.
    if (JxlDecoderSubscribeEvents(dec, JXL_DEC_COLOR_ENCODING) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(dec, bytes.data(), bytes.size()) != JXL_DEC_SUCCESS)
        return {};
    // Says that no more input will follow, so a file cut short ends in an error instead of a wait
    // for more bytes.
    JxlDecoderCloseInput(dec);
    if (JxlDecoderProcessInput(dec) != JXL_DEC_COLOR_ENCODING)
        return {};
    // Left unset until the call below succeeds; the && chain reads its fields just in that case.
    JxlColorEncoding encoding;
    if (JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                           &encoding) == JXL_DEC_SUCCESS &&
        encoding.color_space == JXL_COLOR_SPACE_RGB &&
        encoding.white_point == JXL_WHITE_POINT_D65 && encoding.primaries == JXL_PRIMARIES_SRGB &&
        encoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB) {
        TColourSource source;
        source.kind = TColourSource::TKind::Srgb;
        return source;
    }
    // Everything that is not plain sRGB, grey included, goes on as an ICC profile that libjxl
    // supplies. Its size is checked before the buffer is allocated.
    std::size_t size = 0;
    if (JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
            JXL_DEC_SUCCESS ||
        size == 0 || size > kMaxColourProfileBytes)
        return {};
    std::vector<std::uint8_t> icc(size);
    if (JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(),
                                       size) != JXL_DEC_SUCCESS)
        return {};
    return iccSource(std::move(icc));
}

} // namespace

// Trusts `kind` to choose the reader and tries no other when that one finds nothing. A kind
// without a reader gives the default-made source, the same answer as a picture that says nothing
// about its colours.
TColourSource findColourSource(TPictureKind kind, std::span<const std::uint8_t> bytes) {
    switch (kind) {
    case TPictureKind::Jpeg:
        return jpegSource(bytes);
    case TPictureKind::Png:
        return pngSource(bytes);
    case TPictureKind::Webp:
        return webpSource(bytes);
    case TPictureKind::Tiff:
        return tiffSource(bytes);
    case TPictureKind::Heif:
    case TPictureKind::Avif:
        return heifSource(bytes);
    case TPictureKind::Jxl:
        return jxlSource(bytes);
    default:
        return {};
    }
}

} // namespace blobview

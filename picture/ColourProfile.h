#pragma once

#include "picture/PictureFormat.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace blobview {

/// Largest embedded ICC profile read; a longer one is ignored (the picture is shown as without
/// one). Real profiles, printer ones included, stay well below it.
inline constexpr std::size_t kMaxColourProfileBytes = std::size_t{4} << 20;

/// A colour space told by numbers rather than by a profile: PNG's cHRM and gAMA, or the
/// primaries and transfer code points of a HEIF/AVIF nclx box.
struct TTaggedColour {
    /// CIE x, y of the white point, then of red, green and blue.
    std::array<double, 8> chromaticities{0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    enum class TCurve { Srgb, Rec709, Gamma, Linear } curve = TCurve::Srgb;
    /// The decoding exponent (2.2 for PNG's gAMA 45455) when curve is Gamma.
    double gamma = 2.2;
};

/// What a picture's bytes say about the colour of its pixels.
struct TColourSource {
    enum class TKind {
        None,  ///< nothing said: the pixels are shown as they are
        Srgb,  ///< said to be sRGB already (PNG's sRGB chunk, nclx sRGB)
        Icc,   ///< an embedded ICC profile, in `icc`
        Tagged ///< in `tagged`
    } kind = TKind::None;
    std::vector<std::uint8_t> icc;
    TTaggedColour tagged;
};

/// The colour description embedded in a picture of `kind`: a JPEG's APP2 ICC chunks
/// reassembled in order, PNG's iCCP (inflated, at most kMaxColourProfileBytes), sRGB or
/// cHRM/gAMA, WebP's ICCP chunk, TIFF's tag 34675, HEIF/AVIF's colr box (ICC or nclx), JPEG
/// XL's colour encoding of the pixels its decoder puts out. Every other kind, and any
/// description that is damaged, incomplete or too large, gives TKind::None. Reads only the
/// bytes (each format's headers as far as its description), never beyond them.
TColourSource findColourSource(TPictureKind kind, std::span<const std::uint8_t> bytes);

} // namespace blobview

#pragma once

#include "picture/ColourProfile.h"

#include <QImage>
#include <memory>
#include <string>

namespace blobview {

/// The QImage text under which a converted raster names the colour space it came from.
inline constexpr char kColourProfileKey[] = "Colour profile";

/// The colour space a picture's pixels are in, turned into sRGB (perceptual intent) with
/// lcms2. Made on the decoding thread and used there; holds its own lcms2 context, whose
/// allocations are bounded, so a hostile profile costs what its bytes pay for.
class TColourConversion {
public:
    enum class TInput { Rgb, Grey, Cmyk };

    /// Nothing when the source says nothing, says sRGB, or names a profile that is damaged,
    /// of no device colour space lcms2 can turn into sRGB, or that is sRGB already (every
    /// colour of a sample grid comes out as it went in).
    static std::unique_ptr<TColourConversion> toSrgb(const TColourSource& source);

    ~TColourConversion();
    TColourConversion(const TColourConversion&) = delete;
    TColourConversion& operator=(const TColourConversion&) = delete;

    TInput input() const { return input_; }
    /// The profile's own description ("Display P3"), or what the file's numbers say.
    const std::string& name() const { return name_; }

    /// Converts an RGB or grey raster in place (alpha kept) and marks it sRGB. False, with
    /// the raster as it was, when the profile's colour space is not the raster's (a CMYK
    /// profile, an RGB profile on a grey-only raster).
    bool convert(QImage& raster) const;

    /// Converts rows of 4-byte CMYK samples in place into Format_RGB32 pixels; `inverted`
    /// for Adobe's CMYK, where 0 is full ink. Only for a Cmyk input; false when the
    /// transform cannot be made.
    bool convertCmyk(uchar* rows, int width, int height, std::size_t stride, bool inverted) const;

private:
    struct Lcms;
    explicit TColourConversion(std::unique_ptr<Lcms> lcms, TInput input, std::string name);

    std::unique_ptr<Lcms> lcms_;
    TInput input_;
    std::string name_;
};

} // namespace blobview

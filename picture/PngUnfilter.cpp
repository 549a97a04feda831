#include "picture/PngUnfilter.h"

#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace blobview {

namespace {

enum Filter { None, Sub, Up, Average, Paeth };

std::uint8_t paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc)
        return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

#if defined(__SSE2__)
// Paeth for 3- and 4-byte pixels, one pixel a step in 16-bit lanes: the prediction of each
// pixel needs the one before it, so the bytes of one pixel are what can go side by side.
inline __m128i loadPixel(const std::uint8_t* at) {
    std::int32_t v;
    std::memcpy(&v, at, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

inline __m128i absolute(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

/// Returns the index of the first byte left to the scalar loop.
template <int Bpp>
std::size_t paethPixels(const std::uint8_t* in, const std::uint8_t* prior, std::uint8_t* out,
                        std::size_t length) {
    std::size_t i = Bpp;
    __m128i a = loadPixel(out); // the pixels before this one, already unfiltered
    __m128i c = loadPixel(prior);
    // Four bytes are read for each pixel: stop while the last one stays inside the row.
    for (; i + 4 <= length; i += Bpp) {
        const __m128i b = loadPixel(prior + i);
        const __m128i x = loadPixel(in + i);
        const __m128i pa = absolute(_mm_sub_epi16(b, c));
        const __m128i pb = absolute(_mm_sub_epi16(a, c));
        const __m128i pc = absolute(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        __m128i nearest = select(_mm_cmpeq_epi16(pb, smallest), b, c);
        nearest = select(_mm_cmpeq_epi16(pa, smallest), a, nearest);
        const __m128i sum = _mm_and_si128(_mm_add_epi16(x, nearest), _mm_set1_epi16(0xff));
        const std::int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
        std::memcpy(out + i, &bytes, Bpp);
        a = sum;
        c = b;
    }
    return i;
}
#endif

// The pixel width as a constant, so each byte's dependency on the pixel before it is a
// fixed offset the compiler can keep in registers.
template <int Bpp>
void unfilter(int filter, const std::uint8_t* in, const std::uint8_t* prior, std::uint8_t* out,
              std::size_t length) {
    const std::size_t first = length < Bpp ? length : Bpp;
    switch (filter) {
    case None:
        std::memcpy(out, in, length);
        break;
    case Sub:
        std::memcpy(out, in, first);
        for (std::size_t i = Bpp; i < length; ++i)
            out[i] = static_cast<std::uint8_t>(in[i] + out[i - Bpp]);
        break;
    case Up:
        for (std::size_t i = 0; i < length; ++i)
            out[i] = static_cast<std::uint8_t>(in[i] + prior[i]);
        break;
    case Average:
        for (std::size_t i = 0; i < first; ++i)
            out[i] = static_cast<std::uint8_t>(in[i] + (prior[i] >> 1));
        for (std::size_t i = Bpp; i < length; ++i)
            out[i] = static_cast<std::uint8_t>(in[i] + ((out[i - Bpp] + prior[i]) >> 1));
        break;
    default: { // Paeth
        for (std::size_t i = 0; i < first; ++i)
            out[i] = static_cast<std::uint8_t>(in[i] + prior[i]);
        std::size_t from = Bpp;
#if defined(__SSE2__)
        if constexpr (Bpp >= 3)
            if (length > Bpp)
                from = paethPixels<Bpp>(in, prior, out, length);
#endif
        for (std::size_t i = from; i < length; ++i)
            out[i] =
                static_cast<std::uint8_t>(in[i] + paeth(out[i - Bpp], prior[i], prior[i - Bpp]));
        break;
    }
    }
}

} // namespace

bool unfilterPngRow(int filter, const std::uint8_t* filtered, const std::uint8_t* prior,
                    std::uint8_t* out, std::size_t length, int bytesPerPixel) {
    if (filter < None || filter > Paeth)
        return false;
    switch (bytesPerPixel) {
    case 1:
        unfilter<1>(filter, filtered, prior, out, length);
        break;
    case 2:
        unfilter<2>(filter, filtered, prior, out, length);
        break;
    case 3:
        unfilter<3>(filter, filtered, prior, out, length);
        break;
    default:
        unfilter<4>(filter, filtered, prior, out, length);
        break;
    }
    return true;
}

} // namespace blobview

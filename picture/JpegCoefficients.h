#pragma once

#include "picture/DecodeBuffers.h"

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>
#include <vector>

namespace blobview {

class JpegCoefficients;

/// What `client_data` of a decompressor using JpegCoefficients points to.
struct JpegClient {
    JpegCoefficients* coefficients = nullptr;
};

/// libjpeg's whole-image coefficient arrays (progressive and multi-scan files) in buffers of
/// a TDecodeBuffers instead of fresh memory for every decode. Like libjpeg's own arrays they
/// must fit in `max_memory_to_use`; a larger request fails with JERR_NO_BACKING_STORE.
class JpegCoefficients {
public:
    explicit JpegCoefficients(TDecodeBuffers& buffers) : buffers_(buffers) {}
    /// Gives the buffers back for the next decode.
    ~JpegCoefficients() { buffers_.keep(std::move(used_)); }
    JpegCoefficients(const JpegCoefficients&) = delete;
    JpegCoefficients& operator=(const JpegCoefficients&) = delete;

    /// Takes over the arrays of `info` (just created, its client_data a JpegClient naming
    /// this object).
    void install(j_decompress_ptr info);

private:
    struct Array;
    static jvirt_barray_ptr request(j_common_ptr cinfo, int pool, boolean preZero,
                                    JDIMENSION blocksPerRow, JDIMENSION rows, JDIMENSION maxAccess);
    static void realize(j_common_ptr cinfo);
    static JBLOCKARRAY access(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION startRow,
                              JDIMENSION rows, boolean writable);
    static JpegCoefficients& of(j_common_ptr cinfo);

    TDecodeBuffers& buffers_;
    std::vector<TDecodeBuffers::Buffer> used_;
    Array* arrays_ = nullptr; // requested ones, in libjpeg's image pool
    void (*realizeOthers_)(j_common_ptr) = nullptr;
};

} // namespace blobview

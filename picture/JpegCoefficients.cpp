/*
 * Replaces libjpeg's virtual block array functions with ones that keep the coefficients in memory
 * taken from buffers_. After install, libjpeg calls request to record each array, realize to give
 * the recorded arrays memory, and access to get row pointers. The functions find their object
 * through the client data, which must be set before libjpeg makes its first request. The array
 * records live in libjpeg's image pool, so arrays_ must not be followed once that pool is freed.
 */
#include "picture/JpegCoefficients.h"

#include <cstring>
#include <jerror.h>
#include <new>

namespace blobview {

// libjpeg only passes the handle on (its type is left to the memory manager), so it is one of
// these behind the handle's pointer type.
struct JpegCoefficients::Array {
    JDIMENSION rows = 0;
    JDIMENSION blocksPerRow = 0;
    JDIMENSION maxAccess = 0;
    JDIMENSION firstUndefinedRow = 0; // rows from here on were never written
    bool preZero = false;
    JBLOCKARRAY rowPointers = nullptr;
    Array* next = nullptr;
};

JpegCoefficients& JpegCoefficients::of(j_common_ptr cinfo) {
    return *static_cast<JpegClient*>(cinfo->client_data)->coefficients;
}

// The decompressor must already be created, since its memory manager is changed here. Installing
// twice on the same one would save realize as its own predecessor and make it call itself without
// end.
void JpegCoefficients::install(j_decompress_ptr info) {
    realizeOthers_ = info->mem->realize_virt_arrays;
    info->mem->request_virt_barray = request;
    info->mem->realize_virt_arrays = realize;
    info->mem->access_virt_barray = access;
}

jvirt_barray_ptr JpegCoefficients::request(j_common_ptr cinfo, int pool, boolean preZero,
                                           JDIMENSION blocksPerRow, JDIMENSION rows,
                                           JDIMENSION maxAccess) {
    if (pool != JPOOL_IMAGE)
        ERREXIT1(cinfo, JERR_BAD_POOL_ID, pool);
    void* memory = (*cinfo->mem->alloc_small)(cinfo, JPOOL_IMAGE, sizeof(Array));
    auto* array = new (memory) Array; // trivially destructible: the pool frees it
    array->rows = rows;
    array->blocksPerRow = blocksPerRow;
    array->maxAccess = maxAccess;
    array->preZero = preZero;
    JpegCoefficients& self = of(cinfo);
    array->next = self.arrays_;
    self.arrays_ = array;
    return reinterpret_cast<jvirt_barray_ptr>(array);
}

void JpegCoefficients::realize(j_common_ptr cinfo) {
    JpegCoefficients& self = of(cinfo);
    // Sample arrays are still requested from libjpeg itself, so its own function has to realize
    // them. It does not know of the block arrays recorded here.
    self.realizeOthers_(cinfo);
    // All of it in memory, within the same bound as libjpeg's own arrays.
    const auto limit = static_cast<unsigned long long>(cinfo->mem->max_memory_to_use);
    unsigned long long total = 0;
    for (const Array* a = self.arrays_; a; a = a->next)
        total += static_cast<unsigned long long>(a->rows) * a->blocksPerRow * sizeof(JBLOCK);
    if (total > limit)
        ERREXIT(cinfo, JERR_NO_BACKING_STORE);
    for (Array* a = self.arrays_; a; a = a->next) {
        // An array that got its memory in an earlier call keeps it, though it still counts towards
        // the total above.
        if (a->rowPointers)
            continue;
        const std::size_t rowBytes = std::size_t{a->blocksPerRow} * sizeof(JBLOCK);
        bool failed = false;
        try {
            // used_ holds the buffer for as long as the row pointers lead into it. With blocks of
            // 128 bytes, 50 rows of 100 blocks take 640,000 bytes in one piece.
            self.used_.push_back(self.buffers_.take(rowBytes * a->rows));
            failed = self.used_.back().data == nullptr;
        } catch (...) { // no exception may cross libjpeg's frames
            failed = true;
        }
        // Raised after the handler has ended, so the caught exception is already destroyed when
        // libjpeg's error exit takes over.
        if (failed)
            ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
        a->rowPointers = static_cast<JBLOCKARRAY>(
            (*cinfo->mem->alloc_small)(cinfo, JPOOL_IMAGE, sizeof(JBLOCKROW) * a->rows));
        unsigned char* base = self.used_.back().data.get();
        for (JDIMENSION r = 0; r < a->rows; ++r)
            a->rowPointers[r] = reinterpret_cast<JBLOCKROW>(base + rowBytes * r);
    }
}

JBLOCKARRAY JpegCoefficients::access(j_common_ptr cinfo, jvirt_barray_ptr handle,
                                     JDIMENSION startRow, JDIMENSION rows, boolean writable) {
    auto* array = reinterpret_cast<Array*>(handle);
    const JDIMENSION endRow = startRow + rows;
    // An end below the start means the unsigned sum wrapped. Null row pointers mean the array has
    // not been realized.
    if (endRow > array->rows || endRow < startRow || rows > array->maxAccess || !array->rowPointers)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    // Rows never written hold whatever the buffer held before: the last decode's data.
    if (array->firstUndefinedRow < endRow) {
        JDIMENSION undefined = array->firstUndefinedRow;
        if (undefined < startRow) {
            // Writing must go on without a gap: with rows 0 to 3 written, a write from row 6 would
            // count rows 4 and 5 as defined.
            if (writable)
                ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
            undefined = startRow;
        }
        // Only a write moves the mark. A read of unwritten rows in a preZero array clears them
        // again each time.
        if (writable)
            array->firstUndefinedRow = endRow;
        if (array->preZero) {
            const std::size_t rowBytes = std::size_t{array->blocksPerRow} * sizeof(JBLOCK);
            for (JDIMENSION r = undefined; r < endRow; ++r)
                std::memset(array->rowPointers[r], 0, rowBytes);
        } else if (!writable) {
            // Without preZero there is nothing defined to read. A writer passes, but gets the rows
            // with their old contents and must fill them itself.
            ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
        }
    }
    return array->rowPointers + startRow;
}

} // namespace blobview

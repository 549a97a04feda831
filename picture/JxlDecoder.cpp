/*
 * Decodes JPEG XL by answering libjxl's events in a loop: the basic info sizes and allocates the
 * raster, the buffer request lends its memory to the library, and the full-image event converts
 * and returns it. The library's parallel work goes through runCancellable, which skips tasks once
 * a cancel is asked; the loop asks again after each return, before it looks at the status.
 * Failures leave as exceptions, and smart pointers release the decoder and the pool.
 */
#include "picture/JxlDecoder.h"

#include "core/Errors.h"

#include <algorithm>
#include <atomic>
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/thread_parallel_runner.h>
#include <jxl/thread_parallel_runner_cxx.h>
#include <new>
#include <string>

namespace blobview {

namespace {

constexpr std::uint8_t kContainer[] = {0, 0, 0, 0x0c, 'J', 'X', 'L', ' ', 0x0d, 0x0a, 0x87, 0x0a};

[[noreturn]] void fail(const TPictureFormat& format, const char* what) {
    throw EInvalidGraphic(std::string("Cannot decode the ") + format.name + " picture: " + what);
}

void check(const TPictureFormat& format, JxlDecoderStatus status, const char* what) {
    if (status != JXL_DEC_SUCCESS)
        fail(format, what);
}

/// The library's thread pool with the cancel polled before every call and every task of it:
/// once asked to stop, every task left is skipped. The call still reports success, since the
/// library aborts the process on some failed calls; what the skipped tasks would have written
/// is never looked at, as the decode is given up once the library returns.
struct TCancellableRunner {
    // Not owned: decodeJxl holds the pool and has to keep it alive while the decoder runs.
    void* pool;
    const TDecodeContext& context;
};

// Lives on the stack of runCancellable, which works because the pool's runner returns only after
// its tasks have finished.
struct TRunCall {
    void* jpegxl;
    JxlParallelRunInit init;
    JxlParallelRunFunction task;
    const TDecodeContext& context;
    std::atomic<bool> skipping = false; // asked once, for the tasks of this call
};

JxlParallelRetCode runCancellable(void* runner, void* jpegxl, JxlParallelRunInit init,
                                  JxlParallelRunFunction task, std::uint32_t start,
                                  std::uint32_t end) {
    const auto& self = *static_cast<TCancellableRunner*>(runner);
    // 0 means success to the library, though neither init nor any task has run.
    if (self.context.cancelRequested())
        return 0;
    TRunCall call{jpegxl, init, task, self.context};
    return JxlThreadParallelRunner(
        self.pool, &call,
        [](void* opaque, std::size_t threads) {
            const auto& c = *static_cast<TRunCall*>(opaque);
            // The library gets its own pointer back, not this wrapper, and its result is passed on
            // so that a failed init still ends the call.
            return c.init(c.jpegxl, threads);
        },
        [](void* opaque, std::uint32_t value, std::size_t thread) {
            auto& c = *static_cast<TRunCall*>(opaque);
            // Relaxed order is enough, since the flag guards no other data: a thread that sees it
            // late just asks the context itself.
            if (c.skipping.load(std::memory_order_relaxed))
                return;
            // Several pool threads can ask at the same time, so cancelRequested has to allow
            // concurrent calls.
            if (c.context.cancelRequested()) {
                c.skipping.store(true, std::memory_order_relaxed);
                return;
            }
            c.task(c.jpegxl, value, thread);
        },
        start, end);
}

} // namespace

bool isJxlFile(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xff && bytes[1] == 0x0a)
        return true;
    return bytes.size() >= sizeof kContainer &&
           std::equal(std::begin(kContainer), std::end(kContainer), bytes.begin());
}

TDecodedImage decodeJxl(const TPictureFormat& format, std::span<const std::uint8_t> bytes,
                        const TDecodeContext& context) {
    const JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    const JxlThreadParallelRunnerPtr runner =
        JxlThreadParallelRunnerMake(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
    if (!decoder || !runner)
        throw std::bad_alloc();
    JxlDecoder* dec = decoder.get();
    check(format, JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE),
          "no decoder");
    // The decoder keeps only the address of this object, so it must stay in place for as long as
    // input is processed.
    TCancellableRunner cancellable{runner.get(), context};
    check(format, JxlDecoderSetParallelRunner(dec, runCancellable, &cancellable), "no decoder");
    check(format, JxlDecoderSetInput(dec, bytes.data(), bytes.size()), "no input");
    // The whole file was handed over at once; closing the input tells the library that no further
    // piece will follow.
    JxlDecoderCloseInput(dec);

    // Four bytes a pixel with no row alignment, which matches QImage's rows: their 4-byte
    // alignment adds no padding at this depth.
    JxlPixelFormat pixels{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    QImage raster;
    bool alpha = false;
    while (true) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
        context.throwIfCancelled(); // whatever the library made of the tasks it skipped
        switch (status) {
        case JXL_DEC_BASIC_INFO: {
            JxlBasicInfo info;
            check(format, JxlDecoderGetBasicInfo(dec, &info), "no header");
            // The orientation is applied: orientations 5 to 8 swap the sides.
            const bool swap = info.orientation >= JXL_ORIENT_TRANSPOSE;
            // A stored 4000 x 3000 picture with orientation 6 gets a raster of 3000 x 4000.
            const std::int64_t width = swap ? info.ysize : info.xsize;
            const std::int64_t height = swap ? info.xsize : info.ysize;
            // Tested on 64-bit values before anything is allocated; the casts to int below rely on
            // it.
            if (!rasterFits(width, height))
                throw EInvalidGraphic(rasterTooLargeMessage(width, height));
            alpha = info.alpha_bits > 0;
            raster = QImage(static_cast<int>(width), static_cast<int>(height),
                            alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
            if (raster.isNull())
                throw std::bad_alloc();
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            std::size_t needed = 0;
            check(format, JxlDecoderImageOutBufferSize(dec, &pixels, &needed), "no image");
            const auto rowBytes = static_cast<std::size_t>(raster.bytesPerLine());
            // The library is given only a pointer and a total, so that total must equal the
            // raster's own: 100 x 50 pixels need 400 x 50 = 20000 bytes. A null raster means no
            // header came first.
            if (raster.isNull() || needed != rowBytes * static_cast<std::size_t>(raster.height()))
                fail(format, "the image does not match its header");
            check(format, JxlDecoderSetImageOutBuffer(dec, &pixels, raster.bits(), needed),
                  "no image");
            break;
        }
        case JXL_DEC_FULL_IMAGE: { // the first frame is the picture; the rest is not read
            // Turns the R, G, B, A byte order the library wrote into Qt's 32-bit words with alpha
            // on top.
            raster.convertTo(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            // Taken before the move below, which may leave the raster empty.
            const QSize size = raster.size();
            return {std::move(raster), size, bytes.size()};
        }
        // The full-image event returns from the function, so success here means the file ended
        // without giving a picture.
        case JXL_DEC_SUCCESS:
            fail(format, "no image");
        case JXL_DEC_NEED_MORE_INPUT:
            throw EInvalidGraphic(std::string("The ") + format.name + " data ends too early");
        default:
            fail(format, "the data is damaged");
        }
    }
}

} // namespace blobview

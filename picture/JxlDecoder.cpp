#include "picture/JxlDecoder.h"

#include "core/Errors.h"

#include <algorithm>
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

} // namespace

bool isJxlFile(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xff && bytes[1] == 0x0a)
        return true;
    return bytes.size() >= sizeof kContainer &&
           std::equal(std::begin(kContainer), std::end(kContainer), bytes.begin());
}

TDecodedImage decodeJxl(const TPictureFormat& format, std::span<const std::uint8_t> bytes) {
    const JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    const JxlThreadParallelRunnerPtr runner =
        JxlThreadParallelRunnerMake(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
    if (!decoder || !runner)
        throw std::bad_alloc();
    JxlDecoder* dec = decoder.get();
    check(format, JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE),
          "no decoder");
    check(format, JxlDecoderSetParallelRunner(dec, JxlThreadParallelRunner, runner.get()),
          "no decoder");
    check(format, JxlDecoderSetInput(dec, bytes.data(), bytes.size()), "no input");
    JxlDecoderCloseInput(dec);

    JxlPixelFormat pixels{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    QImage raster;
    bool alpha = false;
    while (true) {
        switch (JxlDecoderProcessInput(dec)) {
        case JXL_DEC_BASIC_INFO: {
            JxlBasicInfo info;
            check(format, JxlDecoderGetBasicInfo(dec, &info), "no header");
            // The orientation is applied: orientations 5 to 8 swap the sides.
            const bool swap = info.orientation >= JXL_ORIENT_TRANSPOSE;
            const std::int64_t width = swap ? info.ysize : info.xsize;
            const std::int64_t height = swap ? info.xsize : info.ysize;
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
            if (raster.isNull() || needed != rowBytes * static_cast<std::size_t>(raster.height()))
                fail(format, "the image does not match its header");
            check(format, JxlDecoderSetImageOutBuffer(dec, &pixels, raster.bits(), needed),
                  "no image");
            break;
        }
        case JXL_DEC_FULL_IMAGE: { // the first frame is the picture; the rest is not read
            raster.convertTo(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            const QSize size = raster.size();
            return {std::move(raster), size, bytes.size()};
        }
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

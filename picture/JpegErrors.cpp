/*
 * Turns libjpeg's failures into a longjmp: install hooks the callbacks into the manager, and both
 * failure functions write the message before they jump.
 */
#include "picture/JpegErrors.h"

namespace blobview {

void JpegErrors::install(j_common_ptr cinfo, void (*onError)(j_common_ptr),
                         void (*onMessage)(j_common_ptr, int)) {
    // jpeg_std_error fills in the manager's callbacks, so the two replacements must come after it.
    cinfo->err = jpeg_std_error(&manager);
    manager.error_exit = onError;
    manager.emit_message = onMessage;
}

JpegErrors& jpegErrorsOf(j_common_ptr cinfo) {
    return *reinterpret_cast<JpegErrors*>(cinfo->err);
}

void jpegFail(j_common_ptr cinfo, const char* text) {
    JpegErrors& errors = jpegErrorsOf(cinfo);
    std::snprintf(errors.message, sizeof errors.message, "%s", text);
    std::longjmp(errors.jump, 1);
}

void jpegRaise(j_common_ptr cinfo) {
    JpegErrors& errors = jpegErrorsOf(cinfo);
    (*cinfo->err->format_message)(cinfo, errors.message);
    std::longjmp(errors.jump, 1);
}

} // namespace blobview

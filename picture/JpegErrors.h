#pragma once

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace blobview {

/// libjpeg's error manager with the jump target and the message of the failure. libjpeg reports
/// errors by calling back; the callbacks here jump back to the one `setjmp` of the caller,
/// which then releases everything on its single cleanup path.
struct JpegErrors {
    jpeg_error_mgr manager; // first member: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX + 128];

    /// Installs the manager on `cinfo`: errors jump, messages go to `onMessage`.
    void install(j_common_ptr cinfo, void (*onError)(j_common_ptr),
                 void (*onMessage)(j_common_ptr, int));
};

JpegErrors& jpegErrorsOf(j_common_ptr cinfo);

/// Ends the libjpeg call in progress with `text` as the message.
[[noreturn]] void jpegFail(j_common_ptr cinfo, const char* text);

/// Ends the libjpeg call in progress with libjpeg's own message for its last error.
[[noreturn]] void jpegRaise(j_common_ptr cinfo);

} // namespace blobview

#pragma once

namespace blobview::fuzz {

/// Makes the application object the decoders expect (Qt's image plugins are found through
/// it) and keeps the toolkit's warnings about bad input off the fuzzer's output. Call once,
/// from LLVMFuzzerInitialize.
void initialiseQt(int* argc, char*** argv);

} // namespace blobview::fuzz

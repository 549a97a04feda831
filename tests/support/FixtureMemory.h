#pragma once

#include <cstdint>
#include <functional>

namespace fixtures {

/// How far the process's resident memory rose above where it stood while `run` ran, read from
/// the kernel's high-water mark (reset first): memory a decode touched, whatever allocated it.
std::uint64_t peakMemoryGrowth(const std::function<void()>& run);

} // namespace fixtures

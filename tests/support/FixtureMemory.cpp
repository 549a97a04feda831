#include "support/FixtureMemory.h"

#include <fstream>
#include <string>

namespace fixtures {

namespace {

/// A field of /proc/self/status in bytes (VmRSS, VmHWM).
std::uint64_t statusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

} // namespace

std::uint64_t peakMemoryGrowth(const std::function<void()>& run) {
    std::ofstream("/proc/self/clear_refs") << "5"; // the high-water mark restarts from now
    const std::uint64_t before = statusBytes("VmRSS");
    run();
    const std::uint64_t peak = statusBytes("VmHWM");
    return peak > before ? peak - before : 0;
}

} // namespace fixtures

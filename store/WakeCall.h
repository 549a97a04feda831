#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace blobview {

/// A call that another thread may make into whoever asked for it, until that one withdraws it:
/// a call and the withdrawal exclude each other, so after withdraw() no call runs any more.
class TWakeCall {
public:
    explicit TWakeCall(std::function<void()> call) : call_(std::move(call)) {}
    void operator()() {
        const std::lock_guard lock(mutex_);
        if (call_)
            call_();
    }
    void withdraw() {
        const std::lock_guard lock(mutex_);
        call_ = nullptr;
    }

private:
    std::mutex mutex_;
    std::function<void()> call_;
};

} // namespace blobview

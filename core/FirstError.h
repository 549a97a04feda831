#pragma once

#include <exception>

namespace blobview {

/// Runs steps that must all run although one of them fails, and keeps the first failure to
/// raise once they are done.
class TFirstError {
public:
    template <class Step> void attempt(Step&& step) noexcept {
        try {
            step();
        } catch (...) {
            if (!error_)
                error_ = std::current_exception();
        }
    }

    [[nodiscard]] std::exception_ptr error() const { return error_; }

    void rethrow() const {
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    std::exception_ptr error_;
};

} // namespace blobview

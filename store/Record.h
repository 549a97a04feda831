#pragma once

#include "store/Field.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>

namespace blobview {

/// The values of one record, one per field, in field order. A record of a few fields holds its
/// values in itself, so that fetching a million rows allocates nothing per row; a wider one
/// keeps them on the heap.
class TRecord {
public:
    /// Values a record holds in itself: as many as an image table's fields.
    static constexpr std::size_t kInline = 3;

    TRecord() = default;
    /// `count` NULL values.
    explicit TRecord(std::size_t count) : size_(count) {
        if (count > kInline)
            wide_.reset(new TFieldValue[count]);
    }

    /// These values, in this order.
    TRecord(std::initializer_list<TFieldValue> values) : TRecord(values.size()) {
        std::copy(values.begin(), values.end(), begin());
    }
    TRecord(const TRecord& other) : TRecord(other.size_) {
        std::copy(other.begin(), other.end(), begin());
    }
    TRecord& operator=(const TRecord& other) {
        if (this != &other)
            *this = TRecord(other);
        return *this;
    }
    TRecord(TRecord&& other) noexcept
        : size_(std::exchange(other.size_, 0)), narrow_(std::move(other.narrow_)),
          wide_(std::move(other.wide_)) {}
    TRecord& operator=(TRecord&& other) noexcept {
        size_ = std::exchange(other.size_, 0);
        narrow_ = std::move(other.narrow_);
        wide_ = std::move(other.wide_);
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    TFieldValue* begin() { return size_ > kInline ? wide_.get() : narrow_.data(); }
    TFieldValue* end() { return begin() + size_; }
    const TFieldValue* begin() const { return size_ > kInline ? wide_.get() : narrow_.data(); }
    const TFieldValue* end() const { return begin() + size_; }
    TFieldValue& operator[](std::size_t index) { return begin()[index]; }
    const TFieldValue& operator[](std::size_t index) const { return begin()[index]; }

private:
    std::size_t size_ = 0;
    std::array<TFieldValue, kInline> narrow_; ///< the values while there are at most kInline
    /// The values when there are more: a pointer, not a vector, as every fetched record of a
    /// table carries it.
    std::unique_ptr<TFieldValue[]> wide_;
};

} // namespace blobview

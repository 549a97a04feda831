// The cache of values read again from the table: within its budget, least recently used out
// first, so the records a user goes back and forth between stay.
#include "store/BlobCache.h"

#include <gtest/gtest.h>
#include <memory>

using namespace blobview;

namespace {

TBlobData bytesOf(std::size_t size) {
    return std::make_shared<const TBytes>(size, std::uint8_t{7});
}

// Every value here is 10 bytes; a value is named by its row, its length and its checksum.
TStoredBlob row(std::int64_t rowid) {
    return TStoredBlob{rowid, 10, 0};
}

bool held(TBlobCache& cache, std::int64_t rowid) {
    return static_cast<bool>(cache.find(row(rowid), 0));
}

} // namespace

TEST(BlobCache, TheLeastRecentlyUsedValueGoesFirstNotTheOldest) {
    TBlobCache cache;
    cache.setBudget(30);
    for (std::int64_t rowid : {1, 2, 3})
        cache.keep(row(rowid), 0, bytesOf(10));
    EXPECT_TRUE(held(cache, 1)); // used again: now the most recent
    cache.keep(row(4), 0, bytesOf(10));
    EXPECT_EQ(cache.bytesHeld(), 30u);
    EXPECT_FALSE(held(cache, 2)) << "least recently used";
    EXPECT_TRUE(held(cache, 1)) << "kept first, used since";
    EXPECT_TRUE(held(cache, 3));
    EXPECT_TRUE(held(cache, 4));
    // Keeping a row again replaces its value and makes it the most recent.
    cache.keep(row(3), 0, bytesOf(10));
    cache.keep(row(5), 0, bytesOf(10));
    EXPECT_FALSE(held(cache, 1));
    EXPECT_TRUE(held(cache, 3));
    EXPECT_EQ(cache.bytesHeld(), 30u);
}

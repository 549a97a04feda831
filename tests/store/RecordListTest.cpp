// The record list against a plain vector: a long random run of inserts, removals and reads at
// every kind of position, emptied from anywhere after, and the shapes the record set makes (a
// million appended, emptied from the front).

#include "store/RecordList.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

using blobview::TRecordList;

namespace {

std::vector<int> contents(const TRecordList<int>& list) {
    std::vector<int> all;
    list.forEach([&](int v) { all.push_back(v); });
    return all;
}

TEST(RecordList, MatchesAVectorThroughARandomRunOfChanges) {
    std::mt19937 random(20261218);
    TRecordList<int> list;
    std::vector<int> model;
    int next = 0;
    for (int step = 0; step < 40000; ++step) {
        const int op = static_cast<int>(random() % 10);
        const auto anywhere = [&](std::size_t limit) {
            // Ends are where the record set works most: favour them.
            switch (random() % 4) {
            case 0:
                return std::size_t{0};
            case 1:
                return limit;
            default:
                return static_cast<std::size_t>(random() % (limit + 1));
            }
        };
        if (op < 4 || model.empty()) {
            const std::size_t at = anywhere(model.size());
            list.insert(at, next);
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), next);
            ++next;
        } else if (op < 7) {
            const std::size_t at = anywhere(model.size() - 1);
            list.erase(at);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        } else if (op < 9) {
            const std::size_t at = random() % model.size();
            ASSERT_EQ(list[at], model[at]) << "step " << step;
            list[at] = -list[at];
            model[at] = -model[at];
        } else {
            list.push_back(next);
            model.push_back(next++);
        }
        ASSERT_EQ(list.size(), model.size()) << "step " << step;
        ASSERT_EQ(list.empty(), model.empty());
        if (step % 4000 == 0) {
            ASSERT_EQ(contents(list), model) << "step " << step;
        }
    }
    EXPECT_EQ(contents(list), model);
    // Emptied from anywhere, so that every part of the list shrinks to nothing.
    for (int step = 0; !model.empty(); ++step) {
        const std::size_t at = random() % model.size();
        list.erase(at);
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        if (step % 500 == 0 && !model.empty()) {
            ASSERT_EQ(contents(list), model) << "emptying, step " << step;
            const std::size_t probe = random() % model.size();
            ASSERT_EQ(list[probe], model[probe]) << "emptying, step " << step;
        }
    }
    EXPECT_TRUE(list.empty());
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.size(), 0u);
    list.push_back(7);
    EXPECT_EQ(contents(list), std::vector<int>{7});
}

TEST(RecordList, AMillionAppendedThenRemovedFromTheFront) {
    constexpr int kCount = 1000000;
    TRecordList<int> list;
    for (int i = 0; i < kCount; ++i)
        list.push_back(i);
    ASSERT_EQ(list.size(), std::size_t(kCount));
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[kCount / 2], kCount / 2);
    EXPECT_EQ(list[kCount - 1], kCount - 1);
    for (int i = 0; i < kCount - 2; ++i)
        list.erase(0);
    EXPECT_EQ(contents(list), (std::vector<int>{kCount - 2, kCount - 1}));
    list.insert(1, -1);
    EXPECT_EQ(contents(list), (std::vector<int>{kCount - 2, -1, kCount - 1}));
}

} // namespace

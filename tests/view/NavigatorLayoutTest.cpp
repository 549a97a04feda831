#include "view/NavigatorLayout.h"

#include <gtest/gtest.h>
#include <numeric>

using blobview::layoutCells;
using blobview::scaleCells;

namespace {

struct ScaleCase {
    const char* name;
    std::vector<int> cells;
    int target;
    std::vector<int> expected;
};

// Shown by name in test listings instead of as raw bytes.
void PrintTo(const ScaleCase& c, std::ostream* os) {
    *os << c.name;
}

class ScaleCellsTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleCellsTest, FitsCellsToTarget) {
    const ScaleCase& c = GetParam();
    EXPECT_EQ(scaleCells(c.cells, c.target), c.expected);
}

const std::vector<int> ten20(10, 20);

INSTANTIATE_TEST_SUITE_P(
    Cases, ScaleCellsTest,
    ::testing::Values(
        // the bar across: 2.525 takes every cell to 50, then one more from the left
        ScaleCase{"BarAcross", ten20, 505, {51, 51, 51, 51, 51, 50, 50, 50, 50, 50}},
        ScaleCase{"BarDown", {20}, 41, {41}}, ScaleCase{"AlreadyFits", ten20, 200, ten20},
        // 12.5 goes to the even 12, not 13; the second cell then takes what is missing
        ScaleCase{"HalfToEven", {10, 6}, 20, {12, 8}},
        // 20.1 rounds down to 20 and is raised to Old + 1
        ScaleCase{"AtLeastOnePixel", ten20, 201, {21, 20, 20, 20, 20, 20, 20, 20, 20, 20}},
        // 102.97 rounds to 103 but only 1 pixel is missing
        ScaleCase{"NoMoreThanMissing", {1, 100}, 103, {2, 101}},
        ScaleCase{"TwoPassesAcrossThree", {20, 20, 20}, 61, {21, 20, 20}},
        ScaleCase{"ShrinkHalf", ten20, 100, std::vector<int>(10, 10)},
        ScaleCase{"ShrinkToNothing", {20, 20}, 0, {0, 0}},
        ScaleCase{"ZeroCellsGrow", {0, 0}, 3, {2, 1}}, ScaleCase{"NoCells", {}, 50, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever the target, the cells end up covering it exactly; growing never shrinks a cell and
// shrinking never grows one.
TEST(ScaleCells, SumMatchesEveryTarget) {
    for (int target = 0; target <= 1200; ++target) {
        const std::vector<int> cells = scaleCells(ten20, target);
        ASSERT_EQ(std::accumulate(cells.begin(), cells.end(), 0), target) << target;
        for (int cell : cells) {
            ASSERT_GE(cell, 0) << target;
            if (target >= 200)
                ASSERT_GE(cell, 20) << target;
            else
                ASSERT_LE(cell, 20) << target;
        }
    }
}

TEST(LayoutCells, OneRowOfTenFillsTheBar) {
    const auto cells = layoutCells(10, 100, QSize(20, 20), QSize(505, 41));
    ASSERT_EQ(cells.size(), 10u);
    const int lefts[] = {0, 51, 102, 153, 204, 255, 305, 355, 405, 455};
    const int widths[] = {51, 51, 51, 51, 51, 50, 50, 50, 50, 50};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(cells[i], QRect(lefts[i], 0, widths[i], 41)) << i;
}

TEST(LayoutCells, WrapsLeftToRightThenTopToBottom) {
    const auto cells = layoutCells(10, 4, QSize(20, 20), QSize(100, 90));
    ASSERT_EQ(cells.size(), 10u);
    // three rows of up to four: columns 25 wide, rows 30 high
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(cells[i], QRect((i % 4) * 25, (i / 4) * 30, 25, 30)) << i;
}

TEST(LayoutCells, NothingToPlace) {
    EXPECT_TRUE(layoutCells(0, 100, QSize(20, 20), QSize(505, 41)).empty());
}

} // namespace

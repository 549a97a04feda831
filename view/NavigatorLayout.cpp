/*
 * Divides a client area among a grid of equal cells so that they fill it to the pixel. layoutCells
 * works out columns and rows, has scaleCells fit the widths and the heights separately, then turns
 * both lists into rectangles by running sums. scaleCells repeats its passes because rounding can
 * leave the sum off the target after one.
 */
#include "view/NavigatorLayout.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace blobview {

namespace {

// Banker's rounding, independent of the floating-point environment's rounding mode.
long long roundHalfEven(double x) {
    double floor = std::floor(x);
    double diff = x - floor;
    if (diff < 0.5)
        return static_cast<long long>(floor);
    if (diff > 0.5)
        return static_cast<long long>(floor) + 1;
    // Exactly half goes to the even neighbour: 2.5 gives 2, 3.5 gives 4.
    long long f = static_cast<long long>(floor);
    return (f % 2 == 0) ? f : f + 1;
}

} // namespace

std::vector<int> scaleCells(std::vector<int> cells, int target) {
    // With no cells the sum could never reach a target above zero, and the growing loop would not
    // end.
    if (cells.empty() || target < 0)
        return cells;
    long long current = std::accumulate(cells.begin(), cells.end(), 0LL);

    while (current < target) {
        double scale = current > 0 ? double(target) / double(current) : 0.0;
        for (int& cell : cells) {
            if (current >= target)
                break;
            long long old = cell;
            long long grown = roundHalfEven(double(old) * scale);
            grown = std::max(grown, old + 1);
            grown = std::min(grown, old + (target - current));
            current += grown - old;
            cell = int(grown);
        }
    }

    // Three cells of 20 for a target of 50 become 17 each (sum 51); the second pass takes the last
    // pixel from the first cell, giving 16, 17, 17.
    while (current > target) {
        double scale = double(target) / double(current);
        for (int& cell : cells) {
            if (current <= target)
                break;
            long long old = cell;
            if (old == 0)
                continue;
            long long shrunk = roundHalfEven(double(old) * scale);
            shrunk = std::min(shrunk, old - 1);
            shrunk = std::max(shrunk, old - (current - target));
            shrunk = std::max(shrunk, 0LL);
            current += shrunk - old;
            cell = int(shrunk);
        }
    }
    return cells;
}

std::vector<QRect> layoutCells(int count, int perLine, QSize natural, QSize client) {
    std::vector<QRect> rects;
    if (count <= 0)
        return rects;
    perLine = std::max(perLine, 1);
    // No more columns than cells, so two cells with five allowed per line still share the whole
    // width.
    int columns = std::min(count, perLine);
    // Division rounded up: 7 cells, 3 per line, make 3 rows.
    int rows = (count + perLine - 1) / perLine;

    std::vector<int> widths =
        scaleCells(std::vector<int>(columns, natural.width()), std::max(client.width(), 0));
    std::vector<int> heights =
        scaleCells(std::vector<int>(rows, natural.height()), std::max(client.height(), 0));

    rects.reserve(count);
    int top = 0;
    for (int row = 0; row < rows; ++row) {
        int left = 0;
        // A last row that is not full keeps the column widths of the others and leaves the rest
        // empty.
        for (int column = 0; column < columns && row * perLine + column < count; ++column) {
            rects.emplace_back(left, top, widths[column], heights[row]);
            left += widths[column];
        }
        top += heights[row];
    }
    return rects;
}

} // namespace blobview

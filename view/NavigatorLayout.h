#pragma once

#include <QRect>
#include <QSize>
#include <vector>

namespace blobview {

/// Fits cell sizes (the columns across, or the rows down) to a target length by repeated
/// proportional scaling, left (top) cell first:
///
/// while the sum is off the target, Scale = Target / Current, and each cell in turn, while the
/// sum is still off, takes Old x Scale rounded half to even, moved by at least one pixel and
/// by no more than what is still missing (or in excess), so the sum lands on the target.
///
/// Growing is the rule of the bar; shrinking mirrors it (Old - 1 at least, never past the
/// target, never below zero). Cells that are all zero cannot grow by scaling and grow one
/// pixel each per pass.
std::vector<int> scaleCells(std::vector<int> cells, int target);

/// Places `count` cells of the same natural size in rows of up to `perLine` cells, left to right
/// then top to bottom, with no spacing, fitted to `client` across and down by scaleCells.
/// Returns one rectangle per cell, in order.
std::vector<QRect> layoutCells(int count, int perLine, QSize natural, QSize client);

} // namespace blobview

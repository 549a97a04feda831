#pragma once

#include "app/DatabaseSurvey.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace blobview {

/// The chooser of table and column: a small modal dialog saying that `database` has no table
/// `missingTable` and listing `columns` (one line each: table.column, rows, formats), the first one
/// selected. Returns the index chosen (OK, Return or a double-click), none when cancelled (Cancel,
/// Escape, close box).
std::optional<std::size_t> choosePictureColumn(const std::vector<TColumnSurvey>& columns,
                                               const std::string& database,
                                               const std::string& missingTable, QWidget* parent);

} // namespace blobview

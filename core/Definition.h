#pragma once

#include "core/Value.h"

#include <string>
#include <string_view>
#include <vector>

namespace blobview {

/// One object of a window definition: its name, class, settings in stored order and the
/// objects it holds, in stored order.
struct TObjectDefinition {
    std::string name;
    std::string className;
    TSettingList settings;
    std::vector<TObjectDefinition> children;
    int line = 0;
};

/// Parses the text form of a window definition:
///
///     # comment
///     Form1: TForm1 {
///       Caption = "Form1"                     string ("" stands for one quote)
///       Left = 437                            number
///       BevelOuter = bvNone                   identifier
///       Options = [a, b]                      set
///       SQL = ("Select * from tblImageData")  list of strings
///       FieldDefs = < item { Name = "x" } >   collection
///       DBImage1: TDBImage { ... }            owned object
///     }
///
/// Throws EReadError with the line number on malformed text.
TObjectDefinition parseDefinition(std::string_view text);

} // namespace blobview

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace blobview {

struct TSetting;
using TSettingList = std::vector<TSetting>;

/// One value of a window definition, as written: a number, a quoted string, an identifier
/// (enumeration values, True/False, references, handler names), a set of identifiers, a list
/// of strings, or a collection of items that each hold their own settings.
struct TValue {
    enum class Type { Integer, String, Ident, Set, StringList, Collection };

    Type type = Type::Integer;
    std::int64_t integer = 0;
    std::string text;                     // String, Ident
    std::vector<std::string> items;       // Set, StringList
    std::vector<TSettingList> collection; // Collection

    /// Typed access; each throws EReadError naming what was expected.
    std::int64_t asInteger() const;
    const std::string& asString() const;
    const std::string& asIdent() const;
    bool asBoolean() const;
    const std::vector<std::string>& asSet() const;
    const std::vector<std::string>& asStringList() const;
    const std::vector<TSettingList>& asCollection() const;
};

struct TSetting {
    std::string name; // may be dotted, e.g. "ChildSizing.Layout"
    TValue value;
    int line = 0;
};

} // namespace blobview

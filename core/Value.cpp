/*
 * Checked access to a parsed value: each accessor compares the type tag before handing out the
 * matching field, and a mismatch ends in wrongType(). Nothing is converted, and the list and text
 * accessors return references that live only as long as the value.
 */
#include "core/Value.h"

#include "core/Errors.h"
#include "core/Text.h"

namespace blobview {

namespace {
[[noreturn]] void wrongType(const char* expected) {
    throw EReadError(std::string("Invalid property value: ") + expected + " expected");
}
} // namespace

std::int64_t TValue::asInteger() const {
    if (type != Type::Integer)
        wrongType("a number");
    return integer;
}

const std::string& TValue::asString() const {
    if (type != Type::String)
        wrongType("a string");
    return text;
}

const std::string& TValue::asIdent() const {
    if (type != Type::Ident)
        wrongType("an identifier");
    return text;
}

bool TValue::asBoolean() const {
    // Only an unquoted identifier counts, in any letter case; the string "True" or the number 1 is
    // refused.
    if (type == Type::Ident && sameText(text, "True"))
        return true;
    if (type == Type::Ident && sameText(text, "False"))
        return false;
    wrongType("True or False");
}

const std::vector<std::string>& TValue::asSet() const {
    // Sets and string lists share one field, so only the tag tells them apart.
    if (type != Type::Set)
        wrongType("a set");
    return items;
}

const std::vector<std::string>& TValue::asStringList() const {
    if (type != Type::StringList)
        wrongType("a list of strings");
    return items;
}

const std::vector<TSettingList>& TValue::asCollection() const {
    if (type != Type::Collection)
        wrongType("a collection");
    return collection;
}

} // namespace blobview

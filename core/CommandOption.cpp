/*
 * Splits one command-line option into its name and value and stores the value in the matching
 * target, reporting problems as text instead of throwing.
 */
#include "core/CommandOption.h"

namespace blobview {

std::string readNameOption(const std::vector<std::string>& arguments, std::size_t& i,
                           std::optional<std::string>& table, std::optional<std::string>& column) {
    const std::string& arg = arguments[i];
    const std::size_t equals = arg.find('=');
    const std::string option = arg.substr(0, equals);
    std::optional<std::string>* target = option == "--table"    ? &table
                                         : option == "--column" ? &column
                                                                : nullptr;
    if (!target)
        return "unknown option " + option;
    std::string value;
    // With "=" the next argument is never taken, so "--table=" ends in the error below, while
    // "--table x" moves `i` onto x.
    if (equals != std::string::npos)
        value = arg.substr(equals + 1);
    else if (i + 1 < arguments.size())
        value = arguments[++i];
    if (value.empty())
        return "option " + option + " needs a name";
    if (*target)
        return "option " + option + " given twice";
    *target = std::move(value);
    return {};
}

} // namespace blobview

/*
 * Checks how error messages are prepared for display: errorDialogText adds the closing stop and
 * the two fixed lines about OK and Cancel, and displayMessage turns bytes that are not UTF-8 into
 * UTF-8.
 */
#include "app/MessageText.h"

#include <gtest/gtest.h>

using namespace blobview;

// The stop is added only where the message lacks one, and an empty message gets none, so its text
// starts with the line breaks.
TEST(ErrorDialogText, FullStopRuleAndLineBreaks) {
    struct Case {
        std::string message;
        std::string text;
    } cases[] = {
        {"no such table: tblImageData",
         "no such table: tblImageData.\r\n\r\nPress OK to ignore and risk data corruption.\r\n"
         "Press Cancel to kill the program."},
        {"Dataset is read-only.",
         "Dataset is read-only.\r\n\r\nPress OK to ignore and risk data corruption.\r\n"
         "Press Cancel to kill the program."},
        {"", "\r\n\r\nPress OK to ignore and risk data corruption.\r\n"
             "Press Cancel to kill the program."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorDialogText(c.message), c.text) << c.message;
}

// Bytes that do not form valid UTF-8 are read one at a time: the cut sequence E2 82 becomes a
// circumflexed a and a low quotation mark.
TEST(ErrorDialogText, MessagesThatAreNotUtf8ComeFromTheLegacyCodePage) {
    struct Case {
        std::string message;
        std::string shown;
    } cases[] = {
        {"Caf\xe9", "Caf\xc3\xa9."},                           // é
        {"\x80 5", "\xe2\x82\xac 5."},                         // euro sign
        {"\x93quoted\x94", "\xe2\x80\x9cquoted\xe2\x80\x9d."}, // curly quotes
        {"already UTF-8: \xc3\xa9", "already UTF-8: \xc3\xa9."},
        {"\xc0\xaf overlong", "\xc3\x80\xc2\xaf overlong."}, // overlong UTF-8 is not UTF-8
        {"\xed\xa0\x80 surrogate", "\xc3\xad\xc2\xa0\xe2\x82\xac surrogate."},
        {"cut \xe2\x82", "cut \xc3\xa2\xe2\x80\x9a."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(displayMessage(c.message), c.shown) << c.message;
}

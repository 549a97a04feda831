/*
 * Checks the text helpers on fixed strings, and the error guard by collecting what its handler is
 * given.
 */
#include "core/Component.h"

#include "core/ErrorGuard.h"
#include "core/Errors.h"
#include "core/Text.h"

#include <gtest/gtest.h>

using namespace blobview;

TEST(Text, CaseAndFormatting) {
    EXPECT_TRUE(sameText("TFORM1", "TForm1"));
    EXPECT_FALSE(sameText("TFORM1", "TForm"));
    EXPECT_EQ(upperAscii("blob\xc3\xa4"), "BLOB\xc3\xa4"); // only a-z change
    EXPECT_EQ(formatMessage("Unable to create file \"%s\"", {"3.jpg"}),
              "Unable to create file \"3.jpg\"");
    // Two arguments for three placeholders: the one left over stays in the text.
    EXPECT_EQ(formatMessage("%s to %s%s", {"a", "b"}), "a to b%s");
}

TEST(ErrorGuard, HandsEveryKindOfErrorToTheHandlerAndNeverThrows) {
    std::vector<std::string> seen;
    setErrorHandler([&](std::exception_ptr e) { seen.push_back(describeError(e)); });
    guarded([] { throw EDatabaseError("SQLQImageTable : The dataset is empty"); });
    guarded([] { throw std::runtime_error("plain"); });
    // An int is no std::exception, so it has no message to pass on.
    guarded([] { throw 42; });
    guarded([] {});
    // The handler refers to the local vector, so it must be gone before that vector is.
    setErrorHandler({});
    EXPECT_EQ(seen,
              (std::vector<std::string>{"EDatabaseError: SQLQImageTable : The dataset is empty",
                                        "Exception: plain", "Exception: unknown error"}));
}

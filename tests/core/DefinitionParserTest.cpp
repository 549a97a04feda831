/*
 * Parses definition texts held in string literals and checks the tree that comes back, or the
 * error raised instead. One test walks an object with many value forms, another gives broken texts
 * and looks for a piece of the message, and the last asks good values for a form they do not have.
 * The tests share no state.
 */
#include "core/Definition.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

using namespace blobview;

TEST(DefinitionParser, KeepsStoredOrderAndEveryValueForm) {
    TObjectDefinition root = parseDefinition(R"(
        # a comment
        Form1: TForm1 {
          Left = 437
          Caption = "Say ""hi"""
          Path = "C:\Temp\x.db"
          Stretch = True
          Dotted.Name = -1
          Options = []
          Kinds = [a, b,c]
          SQL = ( "line one"
                  "line two" )
          Items = <
            item { Name = "k" Size = 0 }
            item { Name = "j" }
          >
          Child1: TChild { Ref = Child2 }
          Child2: TChild { }
        })");
    EXPECT_EQ(root.name, "Form1");
    EXPECT_EQ(root.className, "TForm1");
    std::vector<std::string> names;
    for (const auto& s : root.settings)
        names.push_back(s.name);
    // The checks below go by index, so a setting added to the text shifts them: Left is 0, Items
    // is 8.
    EXPECT_EQ(names, (std::vector<std::string>{"Left", "Caption", "Path", "Stretch", "Dotted.Name",
                                               "Options", "Kinds", "SQL", "Items"}));
    EXPECT_EQ(root.settings[0].value.asInteger(), 437);
    // Inside a string a doubled quote stands for one quote, while a backslash is an ordinary
    // character, as the path below shows.
    EXPECT_EQ(root.settings[1].value.asString(), "Say \"hi\"");
    EXPECT_EQ(root.settings[2].value.asString(), "C:\\Temp\\x.db");
    EXPECT_TRUE(root.settings[3].value.asBoolean());
    EXPECT_EQ(root.settings[4].value.asInteger(), -1);
    EXPECT_TRUE(root.settings[5].value.asSet().empty());
    EXPECT_EQ(root.settings[6].value.asSet(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(root.settings[7].value.asStringList(),
              (std::vector<std::string>{"line one", "line two"}));
    ASSERT_EQ(root.settings[8].value.asCollection().size(), 2u);
    EXPECT_EQ(root.settings[8].value.asCollection()[0][1].name, "Size");
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].name, "Child1");
    // The reference is still a bare name here; readComponent turns it into a component.
    EXPECT_EQ(root.children[0].settings[0].value.asIdent(), "Child2");
    EXPECT_EQ(root.children[1].className, "TChild");
}

TEST(DefinitionParser, MalformedTextNamesTheLine) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"A: B {\n  X = \n}", "line 3"},
        {"A: B {\n  X = \"open\n}", "line 2: line break inside a string"},
        {"A: B {\n  X 1\n}", "line 2: '=' expected"},
        {"A: B {", "'}' expected"},
        {"A: B { } trailing", "text after the end"},
        {"A: B { S = [a b] }", "']' expected"},
        {"A: B { N = 99999999999999999999 }", "invalid number"},
        {"", "an object name expected"},
    };
    for (const Case& c : cases) {
        try {
            parseDefinition(c.text);
            ADD_FAILURE() << "no error for: " << c.text;
        } catch (const EReadError& e) {
            // Only a piece of the message is compared, so a case can pin the line, the reason or
            // both.
            EXPECT_NE(e.message().find(c.expected), std::string::npos)
                << c.text << " gave: " << e.message();
        }
    }
}

// Both values parse well, so the refusal comes from the accessor: it does not convert a number to
// text or text to a number.
TEST(DefinitionParser, TypedAccessRefusesTheWrongForm) {
    TObjectDefinition root = parseDefinition("A: B { N = 1 S = \"x\" }");
    EXPECT_THROW(root.settings[0].value.asString(), EReadError);
    EXPECT_THROW(root.settings[1].value.asInteger(), EReadError);
    EXPECT_THROW(root.settings[1].value.asBoolean(), EReadError);
}

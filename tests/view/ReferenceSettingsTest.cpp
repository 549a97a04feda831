// Every reference setting of the window's components, pointed at a component of the wrong
// class: one error form, with the line of the setting, and no window.

#include "ViewHarness.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

using namespace harness;

namespace {

struct WrongReference {
    const char* name;
    const char* stored;      // the reference as the definition holds it
    const char* replacement; // the same setting naming a component of another class
    const char* message;
};

void PrintTo(const WrongReference& c, std::ostream* os) {
    *os << c.name;
}

// The harness definition has one component on each line: DBImage1 on line 4, then
// DBNavigator1, DataSource1, SQLite3Connection1, SQLQImageTable and SQLTransaction1.
const std::vector<WrongReference> kWrongReferences = {
    {"ImageDataSource", "DataSource = DataSource1 OnDblClick",
     "DataSource = SQLTransaction1 OnDblClick",
     "Error reading Form1, line 4: DataSource: \"SQLTransaction1\" is not a TDataSource"},
    {"NavigatorDataSource", "bvNone DataSource = DataSource1", "bvNone DataSource = DBNavigator1",
     "Error reading Form1, line 5: DataSource: \"DBNavigator1\" is not a TDataSource"},
    {"DataSourceDataSet", "DataSet = SQLQImageTable", "DataSet = SQLTransaction1",
     "Error reading Form1, line 6: DataSet: \"SQLTransaction1\" is not a TDataSet"},
    {"ConnectionTransaction", "\" Transaction = SQLTransaction1", "\" Transaction = SQLQImageTable",
     "Error reading Form1, line 7: Transaction: \"SQLQImageTable\" is not a TSQLTransaction"},
    {"QueryDatabase", "Active = True Database = SQLite3Connection1 Transaction",
     "Active = True Database = DataSource1 Transaction",
     "Error reading Form1, line 8: Database: \"DataSource1\" is not a TSQLite3Connection"},
    {"QueryTransaction", "Transaction = SQLTransaction1 SQL",
     "Transaction = SQLite3Connection1 SQL",
     "Error reading Form1, line 8: Transaction: \"SQLite3Connection1\" is not a TSQLTransaction"},
    {"TransactionDatabase", "Database = SQLite3Connection1 }", "Database = Form1 }",
     "Error reading Form1, line 9: Database: \"Form1\" is not a TSQLite3Connection"},
};

class WrongReferences : public ::testing::TestWithParam<WrongReference> {};

TEST_P(WrongReferences, AreOneReadErrorWithTheLine) {
    const WrongReference& c = GetParam();
    fixtures::TempDir dir;
    std::string text = definitionFor(dir / "never-opened.mjf");
    const auto at = text.find(c.stored);
    ASSERT_NE(at, std::string::npos) << c.stored;
    ASSERT_EQ(text.find(c.stored, at + 1), std::string::npos) << c.stored << " is not unique";
    text.replace(at, std::string(c.stored).size(), c.replacement);
    try {
        Window window(text);
        FAIL() << "no error";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.message(), c.message);
    }
    // The error came before any activation: the database was never opened (nor created).
    EXPECT_FALSE(std::filesystem::exists(dir / "never-opened.mjf"));
}

INSTANTIATE_TEST_SUITE_P(View, WrongReferences, ::testing::ValuesIn(kWrongReferences),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// Query analysis and the mapping from declared column types to field kinds and sizes.

#include "store/FieldTypeMapping.h"
#include "store/QueryAnalysis.h"

#include <gtest/gtest.h>

using namespace blobview;

namespace {

// Pairs a declared column type with the storage class of a value and checks the kind and size
// mapColumnType gives. Where the declaration matches an entry it wins over the storage class:
// "INTEGER" stays ftInteger with S::Text, and "BLOB" stays ftBlob with S::Text.
TEST(TypeMapping, DeclaredTypesGiveKindAndSize) {
    using T = TFieldType;
    using S = TStorageClass;
    struct Case {
        const char* declared;
        // Decides the kind only when the declaration matches no entry. A length in the declaration
        // still counts then: "STRING(40)" with S::Text gives ftString of size 40, not the default
        // 255.
        S storage;
        T type;
        // The length for string and byte kinds, the digits after the point for ftBCD
        // (DECIMAL(10,2) gives 2), and 0 for kinds that carry no size.
        int size;
    };
    // A length that cannot be read falls back to 255, while one that is merely too large is cut to
    // 32767. So 99999 gives 32767, but 2147483648, one more than a 32-bit integer holds, gives
    // 255. For exact numbers both parts count: DECIMAL(15,4) fits ftBCD, whereas 20 digits, or 6
    // after the point, need ftFMTBcd.
    const Case cases[] = {
        {"INTEGER", S::Text, T::ftInteger, 0},
        {"int", S::Null, T::ftInteger, 0},
        {"LARGEINT", S::Null, T::ftLargeint, 0},
        {"BIGINT", S::Null, T::ftLargeint, 0},
        {"SMALLINT", S::Null, T::ftSmallint, 0},
        {"TinyInt", S::Null, T::ftSmallint, 0},
        {"WORD", S::Null, T::ftWord, 0},
        {"BOOLEAN", S::Null, T::ftBoolean, 0},
        {"REAL", S::Null, T::ftFloat, 0},
        {"FLOAT", S::Null, T::ftFloat, 0},
        {"DOUBLE PRECISION", S::Null, T::ftFloat, 0},
        {"TIMESTAMP", S::Null, T::ftDateTime, 0},
        {"DATETIME", S::Null, T::ftDateTime, 0},
        {"DATE", S::Null, T::ftDate, 0},
        {"TIME", S::Null, T::ftTime, 0},
        {"CURRENCY", S::Null, T::ftCurrency, 0},
        {"MONEY", S::Null, T::ftCurrency, 0},
        {"VARCHAR(100)", S::Null, T::ftString, 100},
        {"varchar", S::Null, T::ftString, 255},
        {"VARCHAR(20,2)", S::Null, T::ftString, 20},
        {"VARCHAR( 30 )", S::Null, T::ftString, 30},
        {"VARCHAR(abc)", S::Null, T::ftString, 255},
        {"VARCHAR(99999)", S::Null, T::ftString, 32767},
        {"VARCHAR(0)", S::Null, T::ftString, 0},
        {"VARCHAR(+20)", S::Null, T::ftString, 20},
        {"VARCHAR(-20)", S::Null, T::ftString, 255}, // no length: the default
        {"VARCHAR(+)", S::Null, T::ftString, 255},
        {"VARCHAR(+-20)", S::Null, T::ftString, 255},
        {"VARCHAR(++20)", S::Null, T::ftString, 255},
        {"VARCHAR(2147483648)", S::Null, T::ftString, 255}, // no 32-bit integer
        {"VARCHAR()", S::Null, T::ftString, 255},
        {"CHAR(10)", S::Null, T::ftFixedChar, 10},
        {"NCHAR(5)", S::Null, T::ftFixedWideChar, 5},
        {"NVARCHAR(30)", S::Null, T::ftWideString, 30},
        {"NUMERIC", S::Null, T::ftLargeint, 0},
        {"NUMERIC(10)", S::Null, T::ftLargeint, 0},
        {"NUMERIC(19)", S::Null, T::ftFMTBcd, 0},
        {"DECIMAL(10,2)", S::Null, T::ftBCD, 2},
        {"DECIMAL(+10,+2)", S::Null, T::ftBCD, 2},
        {"DECIMAL(15,4)", S::Null, T::ftBCD, 4},
        {"DECIMAL(20,2)", S::Null, T::ftFMTBcd, 0},
        {"DECIMAL(18,6)", S::Null, T::ftFMTBcd, 0},
        {"TEXT", S::Blob, T::ftMemo, 0},
        {"CLOB", S::Null, T::ftMemo, 0},
        {"BLOB", S::Text, T::ftBlob, 0},
        {"NCLOB", S::Null, T::ftWideMemo, 0},
        {"VARBINARY(16)", S::Null, T::ftVarBytes, 16},
        {"BINARY(8)", S::Null, T::ftBytes, 8},
        {"BINARY", S::Null, T::ftBytes, 255},
        // No entry matches: the storage class of the first row decides.
        {"", S::Integer, T::ftLargeint, 0},
        {"", S::Float, T::ftFloat, 0},
        {"", S::Blob, T::ftBlob, 0},
        {"", S::Text, T::ftString, 255},
        {"", S::Null, T::ftString, 255},
        {"STRING(40)", S::Text, T::ftString, 40},
        {"PICTURE", S::Blob, T::ftBlob, 0},
        {"UNSIGNED INT", S::Integer, T::ftLargeint, 0}, // "INT" must start the type
    };
    for (const Case& c : cases) {
        const TColumnKind kind = mapColumnType(c.declared, c.storage);
        // Comparing names instead of enum values makes a failure print both kinds as words.
        EXPECT_STREQ(fieldTypeName(kind.type), fieldTypeName(c.type)) << c.declared;
        EXPECT_EQ(kind.size, c.size) << c.declared;
    }
}

// Checks three results of analyseQuery for each statement. The table name and updatable are
// separate answers: the union query still reports its first table but is not updatable.
TEST(QueryAnalysis, TableNameAndUpdatable) {
    using K = TStatementKind;
    struct Case {
        const char* sql;
        K kind;
        // The name with its quoting removed, so doubled quotes inside become single ones. It is
        // empty for a join, a sub-query, a name followed by parentheses, and any statement that
        // does not begin with SELECT.
        const char* table;
        // Conditions, sorting and even count(*) leave this true, so it does not promise that the
        // result columns are columns of the table.
        bool updatable;
    };
    const Case cases[] = {
        {"Select * from tblImageData", K::Select, "tblImageData", true},
        {"select keyImage FROM tblImageData where keyImage > 3 order by 1", K::Select,
         "tblImageData", true},
        {"SELECT * FROM tblImageData;", K::Select, "tblImageData", true},
        {"Select count(*) from tblImageData", K::Select, "tblImageData", true},
        {"Select * from tblImageData where keyImage in (1, 2)", K::Select, "tblImageData", true},
        {"Select * from \"tbl \"\"Image\"\"\"", K::Select, "tbl \"Image\"", true},
        {"Select * from tblImageData, other", K::Select, "", false},
        {"Select * from tblImageData a join other b on a.x = b.x", K::Select, "", false},
        {"Select * from tblImageData (x)", K::Select, "", false},
        {"Select * from (select * from tblImageData)", K::Select, "", false},
        {"Select * from tblImageData where 1 union select * from other", K::Select, "tblImageData",
         false},
        {"WITH t AS (SELECT 1) SELECT * FROM t", K::With, "", false},
        {"insert into tblImageData values (1)", K::Insert, "", false},
        {"update tblImageData set a = 1", K::Update, "", false},
        {"delete from tblImageData", K::Delete, "", false},
        {"PRAGMA table_info(x)", K::Unknown, "", false},
    };
    for (const Case& c : cases) {
        const TQueryAnalysis a = analyseQuery(c.sql);
        EXPECT_EQ(a.kind, c.kind) << c.sql;
        EXPECT_EQ(a.tableName, c.table) << c.sql;
        EXPECT_EQ(a.updatable, c.updatable) << c.sql;
    }
}

// A scan is stricter than updatable: a WHERE or ORDER BY keeps a query updatable but ends the
// scan. The column list plays no part, since naming two columns still counts as one.
TEST(QueryAnalysis, AScanIsTheWholeTableAndNothingElse) {
    // A word after the table name may be an alias, as in "t" or "as t", but "indexed by" and "not
    // indexed" must not be taken for one.
    const std::pair<const char*, bool> cases[] = {
        {"Select * from tblImageData", true},
        {"select ImageData, keyImage from \"tblImageData\";", true},
        {"Select * from tblImageData t", true},
        {"Select * from tblImageData as t", true},
        {"Select * from tblImageData where keyImage > 3", false},
        {"Select * from tblImageData order by keyImage", false},
        {"Select * from tblImageData limit 5", false},
        {"Select * from tblImageData indexed by byType", false},
        {"Select * from tblImageData not indexed", false},
        {"Select * from tblImageData t where 1", false},
        {"Select distinct * from tblImageData", false},
        {"Select * from tblImageData, other", false},
        {"Select * from tblImageData group by ImageType", false},
    };
    for (const auto& [sql, scan] : cases)
        EXPECT_EQ(analyseQuery(sql).scan, scan) << sql;
}

// A name stays bare only if it consists of letters, digits and underscores and does not start with
// a digit.
TEST(QueryAnalysis, IdentifiersAreQuotedUnlessPlain) {
    EXPECT_EQ(sqlIdentifier("tblImageData"), "tblImageData");
    EXPECT_EQ(sqlIdentifier("_x9"), "_x9");
    // The second argument forces the quotes even on a plain name.
    EXPECT_EQ(sqlIdentifier("tblImageData", true), "\"tblImageData\"");
    EXPECT_EQ(sqlIdentifier("tbl Image"), "\"tbl Image\"");
    EXPECT_EQ(sqlIdentifier("9lives"), "\"9lives\"");
    // A quote inside the name is doubled; left single, it would end the identifier early.
    EXPECT_EQ(sqlIdentifier("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(sqlIdentifier("x); DROP TABLE t; --"), "\"x); DROP TABLE t; --\"");
    // The dot is quoted as part of one name, so a schema and its table cannot be passed together.
    EXPECT_EQ(sqlIdentifier("main.t"), "\"main.t\"");
    // An empty name still yields a pair of quotes, not empty text.
    EXPECT_EQ(sqlIdentifier(""), "\"\"");
}

} // namespace

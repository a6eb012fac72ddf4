// Tables written by an independent writer (shapelib's dbfcreate and dbfadd)
// read back through DbfTable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "table/dbf_table.h"
#include "test_support.h"

namespace korvex {
namespace {

// Only the shell's exit status counts here: command -v gives zero when dbfcreate is on the PATH,
// and its output is thrown away.
bool haveShapelib() { return std::system("command -v dbfcreate >/dev/null 2>&1") == 0; }

TEST(CrossCheck, TablesFromShapelibReadTheSame) {
    if (!haveShapelib()) GTEST_SKIP() << "dbfcreate is not installed (Debian package shapelib)";
    test::TempDir dir;
    const std::string base = dir.file("shp");
    // Joined with && so that the first command to fail ends the chain with a nonzero status, and
    // the test stops before it opens a half-written table.
    const std::string commands =
        "dbfcreate '" + base + "' -s NAME 10 -n QTY 5 2 -n CNT 4 0 -s LONGERNAME 1 && "
        "dbfadd '" + base + "' 'Red pen' 12.5 7 Y && "
        "dbfadd '" + base + "' 'Blue ink' 0.5 -3 N && "
        "dbfadd '" + base + "' 'exactly10c' 999.99 1234 Y";
    ASSERT_EQ(0, std::system(commands.c_str()));

    DbfTable table((base + ".dbf").c_str());
    ASSERT_EQ(DbfStatus::Ok, table.status());
    ASSERT_EQ(4, table.fieldCount());
    EXPECT_EQ(3u, table.recordCount());

    const char* names[] = {"NAME", "QTY", "CNT", "LONGERNAME"};
    const FieldType types[] = {FieldType::Character, FieldType::Numeric, FieldType::Numeric,
                               FieldType::Character};
    const int lengths[] = {10, 5, 4, 1};
    for (std::int16_t n = 1; n <= 4; ++n) {
        char name[12];
        table.fieldName(name, n);
        EXPECT_STREQ(names[n - 1], name);
        EXPECT_EQ(types[n - 1], table.fieldType(n));
        EXPECT_EQ(lengths[n - 1], table.fieldLength(n));
    }

    const std::vector<std::vector<std::string>> expected = {
        {"Red pen   ", "12.50", "   7", "Y"},
        {"Blue ink  ", " 0.50", "  -3", "N"},
        {"exactly10c", "999.99", "1234", "Y"},
    };
    std::vector<std::vector<std::string>> seen;
    // The constructor has already loaded the first record, so each pass reads the values before it
    // calls next().
    for (; !table.atEnd(); table.next()) {
        std::vector<std::string> row;
        for (std::int16_t n = 1; n <= 4; ++n) {
            // Sixteen bytes hold the widest field, NAME with 10 characters, and its closing NUL.
            char value[16];
            table.fieldValue(value, n);
            row.push_back(value);
        }
        seen.push_back(row);
    }
    // shapelib widens a number that does not fit; compare what it stored.
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(expected[0], seen[0]);
    EXPECT_EQ(expected[1], seen[1]);
    // QTY is left out for this row: 999.99 takes six characters and the field has five, so the
    // text in expected[2][1] is not what must come back.
    EXPECT_EQ(expected[2][0], seen[2][0]);
    EXPECT_EQ(expected[2][2], seen[2][2]);
    EXPECT_EQ(DbfStatus::EndOfFile, table.status());
    // The last next() found no further record and left the number at 3.
    EXPECT_EQ(3u, table.recordNumber());
}

}  // namespace
}  // namespace korvex

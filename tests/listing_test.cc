// The three listings through the built program, byte for byte.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "listing/mask_listing.h"
#include "test_support.h"

namespace korvex {
namespace {

using test::crlf;
using test::TableImage;

// Most tests here build a small table in memory, run the program on it and compare its output with
// literal text. Calls pass down a chain: output checks exit code and banner, list turns the image
// into bytes, and listBytes writes them to disk, adds the table's name and starts the program. The
// tests cover the tabular, mask and structure listings, with dates, field lists, deleted records
// and damaged input. MaskCounterTest stands apart: it drives the counter class directly, without a
// run. The tests share no table file, as each has its own fixture and so its own directory.
class ListingTest : public ::testing::Test {
protected:
    // Lists the table with the switches; the table's name comes last.
    test::RunResult list(const TableImage& image, std::vector<std::string> switches,
                         std::vector<std::string> environment = {}) {
        return listBytes(image.build(), std::move(switches), std::move(environment));
    }

    // Takes finished bytes so that a test can damage or shorten a table before the run, which the
    // image builder alone would not do.
    test::RunResult listBytes(const std::string& bytes, std::vector<std::string> switches,
                              std::vector<std::string> environment = {}) {
        // A later call in the same test overwrites this file, so a test can list several tables
        // one after another, but only the last one is on disk.
        dir.write("t.dbf", bytes);
        // The name goes without its extension, though the file is t.dbf, and it has to follow the
        // switches. In a call such as {"/m", ""} the empty string is therefore still the mask, and
        // not the table.
        switches.push_back("t");
        test::RunOptions options;
        options.workDir = dir.path();
        options.environment = std::move(environment);
        return test::runKorvex(switches, options);
    }

    // The listing's standard output, after checking that the run succeeded.
    std::string output(const TableImage& image, std::vector<std::string> switches,
                       std::vector<std::string> environment = {}) {
        const test::RunResult r = list(image, std::move(switches), std::move(environment));
        // EXPECT and not ASSERT, because a gtest ASSERT can only return from a void function.
        // After a failure here the caller still gets the output and compares it.
        EXPECT_EQ(0, r.exitCode);
        EXPECT_EQ(test::kBanner, r.err);
        return r.out;
    }

    // gtest makes a new fixture for each test, so this directory is new each time as well. Locale
    // directories that a test builds go in here beside the table.
    test::TempDir dir;
};

const std::vector<std::string> kGerman = {"LC_ALL=de_DE.UTF-8"};

// Six fields with one record, chosen so that names and values differ in width: QTY is 2 wide under
// a name of 3 letters, PAID 1 wide under 4. NOTES is a Memo field, which gets no column in the
// tabular listing.
TableImage salesTable() {
    TableImage image;
    image.field("ITEM", 'C', 10).field("QTY", 'N', 2).field("PRICE", 'N', 8)
        .field("SOLD", 'D', 8).field("PAID", 'L', 1).field("NOTES", 'M', 10);
    image.record({"Red pen", " 7", "    2.50", "19880315", "T", "0000000001"});
    return image;
}

TEST_F(ListingTest, TabularWorkedExample) {
    KORVEX_REQUIRE_LOCALE("de_DE.UTF-8");
    // QTY's value " 7" is right-justified to the 3 letters of its name, and PAID's "T" is filled
    // with blanks to 4. The heading PRICE is right-justified too, as its column is numeric.
    EXPECT_EQ(crlf({"ITEM      \tQTY\t   PRICE\tSOLD    \tPAID",
                    "Red pen   \t  7\t    2.50\t15.03.88\tT   "}),
              output(salesTable(), {}, kGerman));
    // With /l the year has four digits, so the date takes 10 characters and the heading SOLD is
    // padded to 10 instead of 8.
    EXPECT_EQ(crlf({"ITEM      \tQTY\t   PRICE\tSOLD      \tPAID",
                    "Red pen   \t  7\t    2.50\t15.03.1988\tT   "}),
              output(salesTable(), {"/l"}, kGerman));
}

TEST_F(ListingTest, MaskWorkedExample) {
    KORVEX_REQUIRE_LOCALE("de_DE.UTF-8");
    TableImage image;
    image.field("ITEM", 'C', 10).field("QTY", 'N', 2).field("SOLD", 'D', 8);
    // The header claims 12 records while one is stored. The counter takes its width from the
    // claim, so the first line starts with " 1" and not "1".
    image.record({"Red pen", " 7", "19880315"}).declaredCount(12);
    // Traced through the mask: $+ gives " 1", $q a quote, $1 the item with its blanks, $2 the
    // value " 7" at its stored width, $3 the date and $p a percent sign. $x is no macro and
    // vanishes, while the lone $ at the end stays.
    EXPECT_EQ(crlf({" 1 \"Red pen   \":  7 sold 15.03.88%$"}),
              output(image, {"/m", "$+ $q$1$q: $2 sold $3$p$x$"}, kGerman));
}

struct DateCase {
    const char* variable;  // the locale variable set, with LC_ALL unset
    const char* locale;
    const char* shown;     // 19851130 as the locale writes it
};

// gtest finds this overload by its argument's type and uses it to print a failing parameter.
// Without it the struct would be shown as raw bytes.
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.variable << '=' << c.locale; }

class DatesFollowTheLocale : public ListingTest, public ::testing::WithParamInterface<DateCase> {
protected:
    void SetUp() override {
        // The C locale is built into the C library, so only the named ones have to be present.
        if (std::string(GetParam().locale) != "C") KORVEX_REQUIRE_LOCALE(GetParam().locale);
    }
};

TEST_P(DatesFollowTheLocale, InTheMaskAndTheTabularListing) {
    const DateCase& c = GetParam();
    TableImage image;
    image.field("D", 'D', 8).record({"19851130"});
    // An empty LC_ALL counts as unset, which lets LC_TIME or LANG decide. When the variable is
    // LC_ALL itself the list names it twice, and the expected dates need the second entry to win.
    const std::vector<std::string> environment = {"LC_ALL=", std::string(c.variable) + "=" + c.locale};
    EXPECT_EQ(crlf({c.shown}), output(image, {"/m$1"}, environment));
    EXPECT_EQ(crlf({"D       ", c.shown}), output(image, {}, environment));
}

// The rows with a format beside them have a month name or weekday in their locale's date. The
// listing keeps the order of day, month and year but writes numbers only: is_IS loses its weekday
// and keeps the dot before the month, ar_SY keeps the blank, and nb_NO, with a dot and a blank
// there, comes out with slashes.
INSTANTIATE_TEST_SUITE_P(
    Locales, DatesFollowTheLocale,
    ::testing::Values(DateCase{"LC_ALL", "C", "11/30/85"},
                      DateCase{"LC_ALL", "de_DE.UTF-8", "30.11.85"},
                      DateCase{"LC_ALL", "en_GB.UTF-8", "30/11/85"},
                      DateCase{"LC_ALL", "sv_SE.UTF-8", "85-11-30"},
                      DateCase{"LC_ALL", "nb_NO.UTF-8", "30/11/85"},  // %d. %b %Y
                      DateCase{"LC_ALL", "is_IS.UTF-8", "30.11.85"},  // %a %e.%b %Y
                      DateCase{"LC_ALL", "ar_SY.UTF-8", "30 11 85"},  // %d %b, %Y
                      DateCase{"LC_TIME", "de_DE.UTF-8", "30.11.85"},
                      DateCase{"LANG", "de_DE.UTF-8", "30.11.85"}),
    [](const ::testing::TestParamInfo<DateCase>& param) {
        // gtest allows only letters, digits and underscores in these names, and they must differ.
        // LC_ALL with de_DE.UTF-8 becomes LC_ALL_de_DE_UTF_8.
        std::string name = std::string(param.param.variable) + "_" + param.param.locale;
        for (char& ch : name) {
            // The cast matters because isalnum is undefined for a negative char other than EOF.
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// The time locale is the one the C library chooses: LC_ALL before LC_TIME
// before LANG, C and POSIX its own, and any other name what the locale path
// holds under it, C.UTF-8 too: here a C.UTF-8 of the test's own with de_DE's
// dates, which a program that took C.UTF-8 for C would miss.
TEST_F(ListingTest, DatesFollowTheLocaleTheCLibraryChooses) {
    KORVEX_REQUIRE_LOCALE("de_DE.UTF-8");
    KORVEX_REQUIRE_LOCALE("sv_SE.UTF-8");
    const std::string own = dir.file("locales");
    std::filesystem::create_directory(own);
    // Without the recursive option, copy takes the files directly inside the directory and leaves
    // its subdirectories. That is enough here, since the time category is a file at that level.
    std::filesystem::copy(KORVEX_LOCALE_DIR "/de_DE.UTF-8", own + "/C.UTF-8");
    // Only the cases that list this entry search the test's own directory, so only they can find
    // the C.UTF-8 with German dates.
    const std::string german = "LOCPATH=" + own;
    struct Case {
        std::vector<std::string> environment;  // LC_ALL=C unless set here
        const char* shown;                     // 19851130 as the locale writes it
    };
    // Where several variables are set they name locales with different dates, so the date shown
    // tells which one was used. With LC_ALL empty, LC_TIME=de_DE gives 30.11.85 although LANG
    // would give 85-11-30. The last row has a German C.UTF-8 within reach, yet LC_ALL=C must still
    // give 11/30/85.
    const Case cases[] = {
        {{"LC_ALL=C", "LC_TIME=de_DE.UTF-8", "LANG=sv_SE.UTF-8"}, "11/30/85"},
        {{"LC_ALL=POSIX", "LC_TIME=de_DE.UTF-8"}, "11/30/85"},
        {{"LC_ALL=", "LC_TIME=de_DE.UTF-8", "LANG=sv_SE.UTF-8"}, "30.11.85"},
        {{"LC_ALL=", "LC_TIME=C", "LANG=sv_SE.UTF-8"}, "11/30/85"},
        {{"LC_ALL=", "LC_TIME=POSIX", "LANG=de_DE.UTF-8"}, "11/30/85"},
        {{"LC_ALL=", "LANG=sv_SE.UTF-8"}, "85-11-30"},
        {{"LC_ALL="}, "11/30/85"},
        {{"LC_ALL=", "LANG=C.UTF-8", german}, "30.11.85"},
        {{"LC_ALL=", "LC_TIME=C.UTF-8", "LANG=sv_SE.UTF-8", german}, "30.11.85"},
        {{"LC_ALL=C.UTF-8", german}, "30.11.85"},
        {{"LC_ALL=C", "LANG=C.UTF-8", german}, "11/30/85"},
    };
    TableImage image;
    image.field("D", 'D', 8).record({"19851130"});
    for (const Case& c : cases) {
        // Joins the environment into one string, so that a failure names the case it came from.
        std::string shown;
        for (const std::string& e : c.environment) shown += e + " ";
        EXPECT_EQ(crlf({c.shown}), output(image, {"/m$1"}, c.environment)) << shown;
    }
}

// Only a listing that writes a date loads the time locale. The locale the
// environment names here has a FIFO for its time category, which holds
// whoever opens it to read: a run that loads it does not end.
TEST_F(ListingTest, OnlyAListingThatWritesADateLoadsTheTimeLocale) {
    const std::string own = dir.file("locales");
    std::filesystem::create_directories(own + "/xx_XX");
    // Must succeed before anything else is tried: without the FIFO no run could hang, and the
    // checks for a run that finishes would prove nothing.
    ASSERT_EQ(0, ::mkfifo((own + "/xx_XX/LC_TIME").c_str(), 0600));
    const std::vector<std::string> held = {"LC_ALL=xx_XX", "LOCPATH=" + own};
    TableImage dated;
    dated.field("NAME", 'C', 5).field("QTY", 'N', 2).field("SOLD", 'D', 8);
    dated.record({"Pens", " 7", "19851130"});
    TableImage undated;
    undated.field("NAME", 'C', 5).field("QTY", 'N', 2);
    undated.record({"Pens", " 7"});
    // Three ways to write no date: the table has no date field, /f1,2 leaves it out, or the mask
    // never names $3. A run that opened the locale regardless would hang instead of giving these
    // lines.
    EXPECT_EQ(crlf({"NAME \tQTY", "Pens \t  7"}), output(undated, {}, held));
    EXPECT_EQ(crlf({"NAME \tQTY", "Pens \t  7"}), output(dated, {"/f1,2"}, held));
    EXPECT_EQ(crlf({"Pens   7"}), output(dated, {"/m$1 $2"}, held));
    // Goes through list and not output, so that the timeout can be checked by itself. The
    // structure names the date field but writes no date value.
    const test::RunResult structure = list(dated, {"/s"}, held);
    EXPECT_FALSE(structure.timedOut);
    EXPECT_EQ(0, structure.exitCode);
    // Where a date is written, the run waits at the locale.
    for (const std::vector<std::string>& switches : {std::vector<std::string>{}, {"/m$1 $3"}}) {
        dir.write("t.dbf", dated.build());
        test::RunOptions options;
        options.workDir = dir.path();
        options.environment = held;
        // These runs are meant to hang, so the limit is what they cost: one second each. That is
        // why the test sets the options itself, as listBytes has no parameter for them.
        options.timeoutSeconds = 1;
        std::vector<std::string> words = switches;
        words.push_back("t");
        EXPECT_TRUE(test::runKorvex(words, options).timedOut) << (switches.empty() ? "tabular" : switches[0]);
    }
}

TEST_F(ListingTest, StructureWorkedExample) {
    TableImage image;
    // Covers the edges of the layout: a name of 11 letters that fills its column, sizes 255 and 0,
    // and a type letter, x, that is listed as Unknown.
    image.field("NAME", 'C', 20).field("ELEVENCHARS", 'N', 255).field("Z", 'M', 0)
        .field("ODD", 'x', 7).field("DAY", 'D', 8).field("OK", 'L', 1);
    image.record({"x"});
    const std::string expected = crlf({
        "Structure of t.dbf:",
        "",
        "#       NAME            TYPE            SIZE",
        "--------------------------------------------",
        "  1\tNAME       \tCharacter         20",
        "  2\tELEVENCHARS\tNumeric          255",
        "  3\tZ          \tMemo               0",
        "  4\tODD        \tUnknown            7",
        "  5\tDAY        \tDate               8",
        "  6\tOK         \tLogical            1",
    });
    EXPECT_EQ(expected, output(image, {"/s"}));
    // Other switches change nothing, and records play no part.
    EXPECT_EQ(expected, output(image, {"/s", "/d", "/l", "/f2", "/m$1"}));
    // The copy leaves out the end marker, and the structure must come out the same.
    EXPECT_EQ(expected, output(TableImage(image).endMarker(false), {"/s"}));
}

TEST_F(ListingTest, StructureNumbersWidenPastThreeDigits) {
    TableImage image;
    // With 32 bytes for each field, 1000 fields still fit a 16-bit header length: 32 + 1000 * 32 +
    // 1 = 32033. Numbers are right-justified to three places, and 1000 pushes its line one place
    // to the right instead of being cut.
    for (int i = 1; i <= 1000; ++i) image.field("F", 'C', 1);
    const std::string out = output(image, {"/s"});
    EXPECT_NE(std::string::npos, out.find("\r\n  9\tF  "));
    EXPECT_NE(std::string::npos, out.find("\r\n 10\tF  "));
    EXPECT_NE(std::string::npos, out.find("\r\n100\tF  "));
    EXPECT_NE(std::string::npos, out.find("\r\n1000\tF          \tCharacter          1\r\n"));

    // A table without fields still gets the title and the headings.
    EXPECT_EQ(crlf({"Structure of t.dbf:", "", "#       NAME            TYPE            SIZE",
                    "--------------------------------------------"}),
              output(TableImage(), {"/s"}));
}

TEST_F(ListingTest, DamagedTablesAreReportedInEveryMode) {
    std::string bytes = salesTable().build();
    // The header's first 32 bytes are followed by six field descriptors of 32 bytes each, so the
    // terminator lies at 32 + 192 = 224.
    bytes[32 + 6 * 32] = 'X';  // the terminator
    for (const auto& switches : std::vector<std::vector<std::string>>{{}, {"/s"}, {"/m$1"}}) {
        const test::RunResult r = listBytes(bytes, switches);
        EXPECT_EQ(std::string(test::kBanner) +
                      "korvex error: an error occurred processing the input file t.dbf \r\n",
                  r.err);
        // The damage has to be noticed before the first line is written, so not even a heading may
        // appear.
        EXPECT_EQ("", r.out);
        EXPECT_EQ(1, r.exitCode);
    }
}

TEST_F(ListingTest, CellsWidenOnlyByNameAgainstDisplayWidth) {
    TableImage image;
    // Names longer and shorter than their fields are mixed on purpose: LONGNAME widens a 3-digit
    // number to 8, OK widens a flag to 2, and C and SAME leave their widths as they are. DATE is 6
    // wide, too short for a full date, and is copied as stored.
    image.field("LONGNAME", 'N', 3).field("C", 'C', 4).field("OK", 'L', 1)
        .field("DATE", 'D', 6).field("SAME", 'N', 4);
    image.record({" 12", "ab", "T", "851130", "  42"});
    // The length is given because the text holds NULs, at which a plain literal would end. It is
    // one deletion flag plus fields of 3, 4, 1, 6 and 4 bytes: 19.
    image.rawRecord(std::string(" 7\0\0xy\0\0F851130  -1", 19));
    EXPECT_EQ(crlf({"LONGNAME\tC   \tOK\tDATE  \tSAME",
                    "      12\tab  \tT \t851130\t  42",   // Numeric widened then right-justified
                    "       7\txy\tF \t851130\t  -1"}),  // a value cut by NUL stays short
              output(image, {}));
}

// A cell widened to its name's length keeps a longer value whole, whatever
// the record holds in other fields.
TEST_F(ListingTest, AWidenedCellIsNeverCut) {
    TableImage image;
    // The date field is 17 wide, so its value is written as stored and not converted, even with
    // /l. It is longer than the 11 letters of its name, and those 11 must not become a limit.
    image.field("LONGDATENAM", 'D', 17).field("N", 'C', 2).field("LONGNUMBER", 'N', 3);
    image.record({"19231107 tail txt", "ab", "  1"});
    // The same values, but the second field ends in a NUL: 1 + 17 + 2 + 3 = 23 bytes. The long
    // value must not suffer from the NUL beside it.
    image.rawRecord(std::string(" 19231107 tail txta\0  1", 23));
    EXPECT_EQ(crlf({"LONGDATENAM\tN \tLONGNUMBER",
                    "19231107 tail txt\tab\t         1",
                    "19231107 tail txt\ta\t         1"}),
              output(image, {"/l"}));
}

// A record holding a NUL or newline byte anywhere is written cell by cell;
// other records are copied field by field. Both must give the same line.
TEST_F(ListingTest, RecordsWithAndWithoutSpecialBytesGiveTheSameCells) {
    TableImage image;
    image.field("LONGNAME", 'N', 3).field("D", 'D', 8).field("WIDEDATE", 'D', 8).field("L", 'L', 1)
        .field("EMPTY", 'C', 0).field("BIGGER", 'C', 40).field("M", 'M', 2);
    const std::vector<std::string> values = {" 12", "19991231", "20000101", "T", "", "forty", "  "};
    std::vector<std::string> marked = values;
    // The special bytes sit in the Memo field, which has no column, so they change how the record
    // is handled but not what its line should show.
    marked[6] = std::string("\0\n", 2);
    image.record(values).record(marked);
    for (const auto& switches : std::vector<std::vector<std::string>>{{}, {"/l"}, {"/f7,6,3,1,2,5,4,1"}}) {
        const std::string out = output(image, switches);
        // Skips the heading. The first record's line runs from first to second and the other from
        // second to the end, so the two compare equal only if they match to the last byte.
        const std::size_t first = out.find("\r\n") + 2;
        const std::size_t second = out.find("\r\n", first) + 2;
        EXPECT_EQ(out.substr(first, second - first), out.substr(second)) << out;
    }
    EXPECT_EQ(crlf({"LONGNAME\tD       \tWIDEDATE\tL\tEMPTY\tBIGGER" + std::string(34, ' '),
                    "      12\t12/31/99\t01/01/00\tT\t     \tforty" + std::string(35, ' '),
                    "      12\t12/31/99\t01/01/00\tT\t     \tforty" + std::string(35, ' ')}),
              output(image, {}));
}

TEST_F(ListingTest, FieldListsChooseAndOrderTheColumns) {
    TableImage image = salesTable();
    // Field 4 may appear twice and ahead of field 1. The entries 0, 99 and -1 match no field and 6
    // is a Memo, so these four are dropped without an error.
    const std::string out = output(image, {"/f", "4,1,4,0,99,-1,6"});
    EXPECT_EQ(crlf({"SOLD    \tITEM      \tSOLD    ", "03/15/88\tRed pen   \t03/15/88"}), out);
    EXPECT_EQ("", output(image, {"/f,,,"}));     // no listable field: no line at all
    EXPECT_EQ("", output(image, {"/f6"}));       // a Memo field alone
    // Field numbers are taken modulo 65536: 65536 becomes 0 and selects nothing, while 65537
    // becomes 1, the ITEM column.
    EXPECT_EQ("", output(image, {"/f65536"}));
    EXPECT_EQ(crlf({"ITEM      ", "Red pen   "}), output(image, {"/f 65537"}));
    // This is 2^64 + 65537, so it comes down to field 1 as well, even though it does not fit 64
    // bits.
    EXPECT_EQ(crlf({"ITEM      ", "Red pen   "}), output(image, {"/f18446744073709617153"}));
    // Reading stops at the first character that is no digit: "2a" is field 2, and "a3" has no
    // leading digits and selects nothing.
    EXPECT_EQ(crlf({"QTY", "  7"}), output(image, {"/f2a,a3"}));
}

TEST_F(ListingTest, DeletedRecordsAreSkippedWithD) {
    TableImage image;
    image.field("N", 'C', 2);
    // The second argument marks a record as deleted, here r1 and r3. Without /d they are listed
    // like the others.
    image.record({"r1"}, true).record({"r2"}).record({"r3"}, true).record({"r4"});
    EXPECT_EQ(crlf({"N ", "r1", "r2", "r3", "r4"}), output(image, {}));
    EXPECT_EQ(crlf({"N ", "r2", "r4"}), output(image, {"/d"}));
    EXPECT_EQ(crlf({"1 r1", "2 r2", "3 r3", "4 r4"}), output(image, {"/m$+ $1"}));
    EXPECT_EQ(crlf({"1 r2", "2 r4"}), output(image, {"/d", "/m$+ $1"}));  // lines, not records
}

TEST_F(ListingTest, TablesWithoutRecordsOrFields) {
    TableImage noRecords = salesTable();
    const std::string bytes = noRecords.build();
    // Cuts the file right behind the header, so the record that salesTable added is gone. The
    // tabular listing still writes its heading; a mask listing has none and stays empty.
    const std::string empty = bytes.substr(0, static_cast<std::size_t>(noRecords.headerLength()));
    const test::RunResult r = listBytes(empty, {});
    EXPECT_EQ(crlf({"ITEM      \tQTY\t   PRICE\tSOLD    \tPAID"}), r.out);
    EXPECT_EQ("", listBytes(empty, {"/m$1"}).out);

    TableImage noFields;
    // Without fields a record is a single byte, its deletion flag. The tabular listing then has no
    // columns and writes nothing, but a mask still gives one line for each of the two records.
    noFields.declaredRecordLength(1).rawRecord(" ").rawRecord(" ");
    EXPECT_EQ("", output(noFields, {}));
    EXPECT_EQ(crlf({"", ""}), output(noFields, {"/m", ""}));
    EXPECT_EQ(crlf({"1", "2"}), output(noFields, {"/m$+"}));
}

TEST_F(ListingTest, AFirstRecordHoldingTheEndMarkerIsNotListed) {
    TableImage image;
    image.field("N", 'C', 3);
    // The marker byte 0x1A lies inside the value, and it ends the listing: record b behind it is
    // lost too. In the later table a is listed, and b and c are not.
    image.record({"a\x1A"}).record({"b"});
    EXPECT_EQ(crlf({"N  "}), output(image, {}));
    EXPECT_EQ("", output(image, {"/m$1"}));
    TableImage later;
    later.field("N", 'C', 3);
    later.record({"a"}).record({"b\x1A"}).record({"c"});
    EXPECT_EQ(crlf({"N  ", "a  "}), output(later, {}));
    EXPECT_EQ(crlf({"a  "}), output(later, {"/m$1"}));
}

TEST_F(ListingTest, ANewlineInsideAValueIsStoredAsCrLf) {
    TableImage image;
    image.field("T", 'C', 3).record({"a\nb"});
    // One record takes up two lines of output here, and the line feed within the value grows to
    // two bytes just as at the end of a line.
    EXPECT_EQ("T  \r\na\r\nb\r\n", output(image, {}));
    EXPECT_EQ("[a\r\nb]\r\n", output(image, {"/m[$1]"}));
}

TEST_F(ListingTest, MaskMacros) {
    TableImage image;
    // Memo and unknown types are included because a mask writes them as stored, unlike the tabular
    // listing, which gives a Memo no column.
    image.field("C", 'C', 4).field("N", 'N', 4).field("D", 'D', 8).field("M", 'M', 3)
        .field("U", '?', 2).field("L", 'L', 1).field("X", 'C', 1);
    image.record({"ab", "  12", "19991231", "mem", "uu", "T", "x"});
    struct Case {
        const char* mask;
        const char* line;
    };
    // A macro the mask does not know disappears together with its letter, and capitals are
    // unknown: $T is not $t. Digits are read as far as they go, so $007 and the start of $7abc
    // both mean field 7. Numbers wrap at 65536, which makes $65543 field 7 too. $$ is one dollar
    // sign, so $$$1 is a dollar and then field 1. The mask is never used as a printf format, hence
    // %s stays as it is.
    const Case cases[] = {
        {"[$1][$2][$3][$4][$5][$6]", "[ab  ][  12][12/31/99][mem][uu][T]"},
        {"$", "$"},
        {"a$", "a$"},
        {"$x$Q$ $T$P.", "."},
        {"$0|$007|$7abc|$99", "|x|xabc|"},
        {"$65537|$32768|$65535|$65543", "ab  |||x"},
        {"$$1|$$$1", "$1|$ab  "},
        {"$q$p$t", "\"%\t"},
        {"$+$+", "11"},
        {"", ""},
        {"%s%d%n", "%s%d%n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crlf({c.line}), output(image, {"/m", c.mask})) << c.mask;
    }
    EXPECT_EQ(crlf({"12/31/1999"}), output(image, {"/l", "/m$3"}));
}

TEST_F(ListingTest, MaskLineLimits) {
    TableImage image;
    image.field("TEN", 'C', 10).field("D", 'D', 8);
    image.record({"0123456789", "19991231"});
    // Returns the line without its final CR LF, so that the lengths below count only what the mask
    // produced.
    auto line = [&](const std::string& mask, std::vector<std::string> more = {}) {
        more.push_back("/m" + mask);
        std::string out = output(image, more);
        EXPECT_EQ("\r\n", out.substr(out.size() - 2));
        return out.substr(0, out.size() - 2);
    };
    // Plain text may fill a line to 2047 characters, but a field is written only if the total
    // stays below that. After 2036 dots a field of 10 makes 2046 and is written; after 2037 it
    // would make 2047 and is left out whole, not cut.
    const std::string pad2036(2036, '.');
    EXPECT_EQ(std::string(2047, 'z'), line(std::string(3000, 'z')));
    EXPECT_EQ(pad2036 + "0123456789", line(pad2036 + "$1"));               // 2046 in all
    EXPECT_EQ(pad2036 + ".", line(pad2036 + ".$1"));                       // would be 2047
    EXPECT_EQ(std::string(2046, '.') + "$", line(std::string(2046, '.') + "$$$$"));
    // The 1 at the end is the mask's own character. The counter would have made 2047 and was
    // dropped, and plain text may still take that last place.
    EXPECT_EQ(std::string(2046, '.') + "1", line(std::string(2046, '.') + "$+1"));  // counter needs room
    EXPECT_EQ(std::string(2045, '.') + "1", line(std::string(2045, '.') + "$+"));
    // A date passes the test with its stored length, 8, then must fit converted.
    EXPECT_EQ(std::string(2037, '.') + "12/31/1999", line(std::string(2037, '.') + "$2", {"/l"}));
    // 2038 + 8 = 2046 passes the first test, but the converted date needs 10 and would reach 2048.
    // It is dropped whole, and the x after it is still written.
    EXPECT_EQ(std::string(2038, '.') + "x", line(std::string(2038, '.') + "$2x", {"/l"}));
}

TEST_F(ListingTest, CounterWidthComesFromTheHeaderCount) {
    TableImage image;
    image.field("N", 'C', 1);
    for (int i = 0; i < 42; ++i) image.record({"x"});
    // 250 has three digits, so the counter is three wide although only 42 records are stored.
    std::string out = output(TableImage(image).declaredCount(250), {"/m[$+]"});
    EXPECT_EQ(0u, out.find("[  1]\r\n[  2]\r\n"));
    EXPECT_NE(std::string::npos, out.find("\r\n[ 42]\r\n"));
    // A count below the number of stored records also limits the listing: 7 lines, not 42.
    out = output(TableImage(image).declaredCount(7), {"/m[$+]"});
    EXPECT_EQ(crlf({"[1]", "[2]", "[3]", "[4]", "[5]", "[6]", "[7]"}), out);
    // Read as a signed number, 4294967295 is -1: two characters, and a longer
    // counter is written whole.
    out = output(TableImage(image).declaredCount(0xFFFFFFFFu), {"/m[$+]"});
    EXPECT_EQ(0u, out.find("[ 1]\r\n"));
    EXPECT_NE(std::string::npos, out.find("\r\n[42]\r\n"));
    // As a signed number this is -2147483648, which has 11 characters, so a 1 gets ten blanks in
    // front.
    out = output(TableImage(image).declaredCount(0x80000000u), {"/m[$+]"});
    EXPECT_EQ(0u, out.find("[          1]\r\n"));
}

// The counter goes one up in place; it must read as the number written
// afresh, across carries, widths and the wrap of the 32-bit number. Whether
// it keeps its width over the next lines, which decides whether the plan
// writes a run's lines, must be what those numbers' texts say.
TEST(MaskCounterTest, CountsAsTheNumberWrittenAfresh) {
    struct Case {
        std::uint32_t recordCount;
        std::uint32_t first;
        int steps;
    };
    const Case kCases[] = {
        {250, 1, 2000},                       // past the width
        {7, 1, 120},                          // a width of one
        {1000000, 999990, 30},                // a carry into a blank
        {0x7FFFFFFFu, 0x7FFFFFF0u, 40},       // into the negative numbers
        {0xFFFFFFFFu, 0xFFFFFFF0u, 40},       // round to zero and on
        {0x80000000u, 1, 1100},               // the widest width
        {0x80000000u, 0x7FFFFF00u, 300},      // the widest, into the negative
        {10, 1, 30},                          // 9 to 10 at the width's end
        {12345, 9000, 2000},                  // 9999 to 10000
    };
    for (const Case& c : kCases) {
        MaskCounter counter(c.recordCount, c.first);
        // The width is the length of the count's signed text, minus sign included: 3 for 250, and
        // 2 for 0xFFFFFFFF, which reads as -1.
        const std::size_t width = std::to_string(static_cast<std::int32_t>(c.recordCount)).size();
        EXPECT_EQ(width, counter.width());
        std::uint32_t value = c.first;
        // The unsigned value and the counter move on together. Overflow of an unsigned number is
        // defined to wrap, so the expected text stays valid past 0xFFFFFFFF.
        for (int i = 0; i < c.steps; ++i, ++value, counter.advance()) {
            std::string expected = std::to_string(static_cast<std::int32_t>(value));
            // Pads but never cuts: a number longer than the width is expected whole.
            if (expected.size() < width) expected.insert(0, width - expected.size(), ' ');
            ASSERT_EQ(expected, std::string(counter.text(), counter.length())) << c.recordCount << " at " << value;
            for (std::size_t lines : {1, 2, 9, 11, 150}) {
                bool keeps = true;
                for (std::uint32_t k = 0; k < lines; ++k) {
                    const auto number = static_cast<std::int32_t>(value + k);
                    // A number that is zero or negative also counts as not keeping the width, even
                    // if its text would fit. With a width of 11 and the value at 2147483647, two
                    // lines reach -2147483648, which has exactly 11 characters, and the answer is
                    // still no.
                    keeps = keeps && number > 0 && std::to_string(number).size() <= width;
                }
                // With a count of 7 the width is 1: at 9 one line keeps it, but two lines reach 10
                // and do not.
                ASSERT_EQ(keeps, counter.keepsWidthOver(lines)) << c.recordCount << " at " << value << ", " << lines << " lines";
            }
        }
    }
}

}  // namespace
}  // namespace korvex

/*
 * Builds small DBF tables as byte strings, sometimes damaged on purpose, writes them to a
 * temporary directory and checks what DbfTable makes of them. The constructor already reads the
 * first record, so a walk reads a record, calls next() and repeats until atEnd(). The status is
 * shared state: accessors overwrite it and atEnd() consults it, so the order of calls shows in the
 * results. The last two tests walk by runs instead, with rewind(), then run() and pass() until the
 * end. The very last one compares such walks with a simple model over seeded random tables.
 */
#include "table/dbf_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace korvex {
namespace {

using test::TableImage;

// A table with three fields and three records.
TableImage threeRecords() {
    // Later tests compute offsets from this layout: the header takes 32 + 3 * 32 + 1 = 129 bytes,
    // and a record takes 1 + 6 + 3 + 8 = 18, the first byte being the deletion flag.
    TableImage image;
    image.field("NAME", 'C', 6).field("QTY", 'N', 3).field("SOLD", 'D', 8);
    image.record({"Alpha", "  1", "19851130"});
    image.record({"Beta", " 22", "20000229"});
    image.record({"Gamma", "333", "19991231"});
    return image;
}

class DbfTableTest : public ::testing::Test {
protected:
    // The file name is the same on each call, so a second open() in one test writes to the path of
    // the first. Finish with one table before opening the next.
    std::unique_ptr<DbfTable> open(const std::string& bytes) {
        const std::string path = dir.write("t.dbf", bytes);
        return std::make_unique<DbfTable>(path.c_str());
    }

    // The field number must exist: a refused one leaves the buffer unwritten, and here it starts
    // uninitialised. The longest field in these tests has 255 bytes and needs 256 with its NUL, so
    // 300 are enough.
    static std::string value(DbfTable& table, std::int16_t field) {
        char buffer[300];
        table.fieldValue(buffer, field);
        return buffer;
    }

    test::TempDir dir;
};

TEST_F(DbfTableTest, WalksTheRecordsToTheEndMarker) {
    auto table = open(threeRecords().build());
    ASSERT_EQ(DbfStatus::Ok, table->status());
    EXPECT_EQ(3, table->fieldCount());
    EXPECT_EQ(3u, table->recordCount());
    std::vector<std::string> names;
    // Record 1 is there before the first next(). The third next() meets the one-byte end marker,
    // which sets EndOfFile and leaves the record number at 3.
    while (!table->atEnd()) {
        names.push_back(value(*table, 1));
        table->next();
    }
    EXPECT_EQ((std::vector<std::string>{"Alpha ", "Beta  ", "Gamma "}), names);
    EXPECT_EQ(DbfStatus::EndOfFile, table->status());
    EXPECT_EQ(3u, table->recordNumber());  // the short read of the marker is not counted
}

TEST_F(DbfTableTest, GivesDescriptorsByNumber) {
    TableImage image;
    // Type letters are matched exactly: the lower case 'c', 'F' and the blank come out as Unknown,
    // yet their lengths are still given.
    image.field("ITEM", 'C', 10).field("PRICE", 'N', 8).field("PAID", 'L', 1)
        .field("SOLD", 'D', 8).field("NOTES", 'M', 10).field("ELEVENCHARS", 'c', 0)
        .field("F", 'F', 4).field("B", ' ', 2);
    auto table = open(image.build());
    ASSERT_EQ(DbfStatus::EndOfFile, table->status());  // no records, still usable
    const FieldType types[] = {FieldType::Character, FieldType::Numeric, FieldType::Logical,
                               FieldType::Date, FieldType::Memo, FieldType::Unknown,
                               FieldType::Unknown, FieldType::Unknown};
    const int lengths[] = {10, 8, 1, 8, 10, 0, 4, 2};
    for (std::int16_t n = 1; n <= 8; ++n) {
        EXPECT_EQ(types[n - 1], table->fieldType(n)) << n;
        EXPECT_EQ(lengths[n - 1], table->fieldLength(n)) << n;
        // The table opened with EndOfFile, and a successful accessor has replaced that with Ok.
        EXPECT_EQ(DbfStatus::Ok, table->status());
    }
    // Room for the 11 name bytes of a descriptor and the closing NUL.
    char name[12];
    table->fieldName(name, 6);
    EXPECT_STREQ("ELEVENCHARS", name);  // 11 bytes without a NUL give 11 characters
    table->fieldName(name, 2);
    EXPECT_STREQ("PRICE", name);
}

TEST_F(DbfTableTest, RefusesFieldNumbersOutOfRangeWithoutTouchingTheDestination) {
    auto table = open(threeRecords().build());
    // Numbers start at 1 and the table has three fields, so 0 and 4 are the nearest misses. -32768
    // is the lowest 16-bit value, where subtracting 1 in 16 bits would wrap to a positive number.
    for (std::int16_t n : {std::int16_t{0}, std::int16_t{-1}, std::int16_t{4}, std::int16_t{-32768}}) {
        char name[12] = "untouched";
        table->fieldName(name, n);
        EXPECT_EQ(DbfStatus::BadFieldIndex, table->status());
        EXPECT_STREQ("untouched", name);
        char buffer[12] = "untouched";
        table->fieldValue(buffer, n);
        EXPECT_STREQ("untouched", buffer);
        EXPECT_EQ(FieldType::Unknown, table->fieldType(n));
        EXPECT_EQ(DbfStatus::BadFieldIndex, table->status());
        EXPECT_EQ(0, table->fieldLength(n));
        EXPECT_EQ(DbfStatus::BadFieldIndex, table->status());
    }
}

TEST_F(DbfTableTest, TablesWithoutRecordsEndAtOnce) {
    // Cuts the image right after the header terminator, at 129 bytes. The header still declares
    // three records, so the end has to be found by reading and not by the count.
    const std::string plain = threeRecords().build().substr(0, 32 + 3 * 32 + 1);
    const std::string marker = plain + '\x1A';
    for (const std::string& bytes : {plain, marker}) {
        auto table = open(bytes);
        EXPECT_EQ(DbfStatus::EndOfFile, table->status());
        EXPECT_EQ(0u, table->recordNumber());
        EXPECT_TRUE(table->atEnd());
        EXPECT_EQ(3, table->fieldCount());
        // This call sets the status to Ok, so the atEnd() below cannot get its answer from
        // EndOfFile, nor from the count, as no record out of three has been read.
        EXPECT_EQ(8, table->fieldLength(3));
        EXPECT_TRUE(table->atEnd());  // rests on the end condition too
    }
}

TEST_F(DbfTableTest, DamagedHeadersAreBadHeaders) {
    const std::string good = threeRecords().build();
    // Offset 128, the byte right after the 32-byte header and three 32-byte descriptors.
    const std::size_t terminator = 32 + 3 * 32;
    struct Damage {
        const char* what;
        std::string bytes;
    };
    std::string wrongTerminator = good;
    test::setByte(wrongTerminator, terminator, ' ');
    test::setByte(wrongTerminator, terminator + 1, 0x0D);  // a 0x0D elsewhere does not count
    std::string tinyHeader = good;
    // The word at offset 8 is the header length. The smallest accepted value is 33, the fixed part
    // and the terminator; 32 leaves the terminator no room.
    test::setWord(tinyHeader, 8, 32);
    std::string zeroHeader = good;
    test::setWord(zeroHeader, 8, 0);
    std::string noRecordBytes = good;
    // The word at offset 10 is the record length. With 0 there is not even room for the deletion
    // flag.
    test::setWord(noRecordBytes, 10, 0);
    std::string farHeader = good;  // 32 bytes after the terminator: one descriptor more
    // A length of 161 makes room for four descriptors, so the terminator is expected at byte 160.
    // That byte lies in the second record, which starts at 147: it is a digit of the SOLD date,
    // not 0x0D.
    test::setWord(farHeader, 8, static_cast<std::uint16_t>(32 + 4 * 32 + 1));
    const Damage cases[] = {
        {"empty file", ""},
        {"short header", good.substr(0, 31)},
        {"inside the descriptors", good.substr(0, 32 + 40)},
        {"right before the terminator", good.substr(0, terminator)},
        {"wrong terminator", wrongTerminator},
        {"header length 32", tinyHeader},
        {"header length 0", zeroHeader},
        {"record length 0", noRecordBytes},
        {"terminator test on a later byte", farHeader},
    };
    for (const Damage& d : cases) {
        auto table = open(d.bytes);
        EXPECT_EQ(DbfStatus::BadHeader, table->status()) << d.what;
    }
    EXPECT_EQ(DbfStatus::OpenFailed, DbfTable(dir.file("missing.dbf").c_str()).status());
    // A directory can be opened for reading on Linux but gives no bytes, so the failure shows at
    // the header and not at the open.
    EXPECT_EQ(DbfStatus::BadHeader, DbfTable(dir.path().c_str()).status());  // a directory
}

TEST_F(DbfTableTest, HeaderLength33HasNoFields) {
    TableImage image;
    image.rawRecord("  ").rawRecord("* ");
    // Without fields a record would be the deletion flag alone. The declared length of 2 adds one
    // byte that belongs to no field.
    std::string bytes = image.declaredRecordLength(2).build();
    auto table = open(bytes);
    ASSERT_EQ(DbfStatus::Ok, table->status());
    EXPECT_EQ(0, table->fieldCount());
    table->next();
    // The second record is flagged deleted and still reached, because passing over is off until
    // rewind(true) asks for it.
    EXPECT_EQ(2u, table->recordNumber());
}

TEST_F(DbfTableTest, BytesAfterTheTerminatorArePassedOver) {
    // Three descriptors need a header of 129 bytes and a fourth would need 161, so up to 31 extra
    // bytes must leave the field count at three.
    for (int padding : {0, 1, 5, 31}) {
        TableImage image = threeRecords();
        auto table = open(image.headerPadding(padding).build());
        ASSERT_EQ(DbfStatus::Ok, table->status()) << padding;
        EXPECT_EQ(3, table->fieldCount());
        // The value is right only if the records are located by the header length and not by the
        // terminator, which stands `padding` bytes earlier.
        EXPECT_EQ("Alpha ", value(*table, 1)) << padding;
    }
}

TEST_F(DbfTableTest, TheHeaderCountBoundsTheWalk) {
    auto below = open(threeRecords().declaredCount(2).build());
    int listed = 0;
    for (; !below->atEnd(); below->next()) ++listed;
    EXPECT_EQ(2, listed);
    // next() has read the third record before atEnd() compares its number with the count of 2, so
    // the number ends one past the count.
    EXPECT_EQ(3u, below->recordNumber());

    auto above = open(threeRecords().declaredCount(10).build());
    listed = 0;
    for (; !above->atEnd(); above->next()) ++listed;
    EXPECT_EQ(3, listed);
    EXPECT_EQ(DbfStatus::EndOfFile, above->status());

    // Compared unsigned: 2^31 and more are large counts, not negative ones.
    for (std::uint32_t count : {0x80000000u, 0xFFFFFFFFu}) {
        auto huge = open(threeRecords().declaredCount(count).build());
        EXPECT_EQ(count, huge->recordCount());
        // Taken as signed, 0xFFFFFFFF would be -1, and record 1 would already lie past it.
        EXPECT_FALSE(huge->atEnd());
    }
}

TEST_F(DbfTableTest, AFileEndingInsideARecordDoesNotCountIt) {
    const std::string bytes = threeRecords().endMarker(false).build();
    // Leaves 14 of the last record's 18 bytes and no end marker, so the short read alone has to
    // end the walk.
    auto table = open(bytes.substr(0, bytes.size() - 4));
    int listed = 0;
    for (; !table->atEnd(); table->next()) ++listed;
    EXPECT_EQ(2, listed);
    EXPECT_EQ(2u, table->recordNumber());
    EXPECT_EQ(DbfStatus::EndOfFile, table->status());
}

TEST_F(DbfTableTest, AnEndMarkerInsideARecordEndsTheData) {
    TableImage image = threeRecords();
    std::string bytes = image.build();
    // Byte 5 of the second record, inside NAME. The record is read in full, which is why it
    // counts, unlike one cut short by the end of the file.
    test::setByte(bytes, static_cast<std::size_t>(image.headerLength() + image.recordLength() + 5), 0x1A);
    auto table = open(bytes);
    ASSERT_EQ(DbfStatus::Ok, table->status());
    table->next();
    EXPECT_EQ(DbfStatus::EndOfFile, table->status());
    EXPECT_EQ(2u, table->recordNumber());  // the marked record is counted
    // Ask atEnd() right after next(), before any accessor. Record 2 is within the count of 3, so
    // once the status is overwritten nothing else here reports the end.
    EXPECT_TRUE(table->atEnd());
    table->fieldLength(1);  // an accessor overwrites the status ...
    EXPECT_FALSE(table->atEnd());  // ... and the walk would go on
}

TEST_F(DbfTableTest, SkipsDeletedRecordsOnlyWhenAsked) {
    TableImage image;
    image.field("N", 'C', 2);
    image.record({"r1"}, true).record({"r2"}, true).record({"r3"}).record({"r4"});
    auto table = open(image.declaredCount(3).build());
    EXPECT_EQ("r1", value(*table, 1));  // construction never skips

    // Reads past r1 and r2 to the first record that is not deleted. Those passed over still count,
    // so the record number stays the position in the file.
    table->rewind(true);
    EXPECT_EQ(3u, table->recordNumber());
    EXPECT_EQ("r3", value(*table, 1));
    EXPECT_FALSE(table->atEnd());
    table->next();
    EXPECT_TRUE(table->atEnd());  // the fourth record lies past the count

    table->rewind(false);
    EXPECT_EQ(1u, table->recordNumber());
    EXPECT_EQ("r1", value(*table, 1));

    TableImage trailing;
    trailing.field("N", 'C', 2);
    trailing.record({"a"}).record({"b"}, true).record({"c"}, true);
    auto ends = open(trailing.build());
    // The choice made here also governs next(): from "a" it passes over both deleted records and
    // runs into the end of the data.
    ends->rewind(true);
    ends->next();
    EXPECT_EQ(DbfStatus::EndOfFile, ends->status());
    EXPECT_TRUE(ends->atEnd());
}

TEST_F(DbfTableTest, ValuesStopAtANulAndAreNulFilled) {
    TableImage image;
    image.field("A", 'C', 6).field("Z", 'C', 0).field("B", 'C', 3);
    // The length is given because the literal holds NULs and would otherwise end at the first: 1
    // flag byte, 6 for A, 0 for Z, 3 for B.
    image.rawRecord(std::string(" ab\0cd\0xyz", 10));
    auto table = open(image.build());
    char buffer[8];
    // The '#' filling shows how far a write goes. Field A takes its length plus one, 7 bytes:
    // "ab", then NULs in place of the "cd" behind the first NUL. The eighth byte must keep its
    // '#'.
    std::memset(buffer, '#', sizeof buffer);
    table->fieldValue(buffer, 1);
    EXPECT_EQ(std::string("ab\0\0\0\0\0#", 8), std::string(buffer, 8));  // exactly 7 bytes written
    std::memset(buffer, '#', sizeof buffer);
    table->fieldValue(buffer, 2);
    EXPECT_EQ(std::string("\0#", 2), std::string(buffer, 2));
    EXPECT_EQ("xyz", value(*table, 3));
}

TEST_F(DbfTableTest, FieldsOutsideTheRecordGiveOnlyTheirBytesInside) {
    TableImage image;
    image.field("A", 'C', 4).field("B", 'C', 4).field("C", 'C', 4);
    // The descriptors add up to 13 bytes, but the record has 7. B covers bytes 5 to 8, of which 5
    // and 6 are inside, and C would start at 9. Reading "dd" after next() also shows that records
    // follow each other every 7 bytes.
    image.declaredRecordLength(7).rawRecord(" aaaabb").rawRecord(" ccccdd");
    auto table = open(image.build());
    EXPECT_EQ("aaaa", value(*table, 1));
    EXPECT_EQ("bb", value(*table, 2));  // cut at the record's end
    EXPECT_EQ("", value(*table, 3));    // wholly outside
    table->next();
    EXPECT_EQ("dd", value(*table, 2));
}

TEST_F(DbfTableTest, ReadsTheLastFieldOfAVeryWideRecord) {
    TableImage image;
    // The record takes 1 + 200 * 255 = 51001 bytes, and the last field starts at 1 + 199 * 255 =
    // 50746. Offsets held in a signed 16-bit integer would turn negative on the way there.
    for (int i = 0; i < 200; ++i) image.field(test::numbered("F", i), 'C', 255);
    std::vector<std::string> values(200, std::string(255, 'x'));
    values[199] = "last field" + std::string(245, '!');
    image.record(values);
    // Keeps the test meaningful: a narrower record would pass without reaching the offsets in
    // question.
    ASSERT_GT(image.recordLength(), 32767);
    auto table = open(image.build());
    ASSERT_EQ(DbfStatus::Ok, table->status());
    EXPECT_EQ(values[199], value(*table, 200));
    EXPECT_EQ(values[0], value(*table, 1));
}

TEST_F(DbfTableTest, ARefusedRepositioningGivesAReadError) {
    const std::string path = dir.file("pipe.dbf");
    // A pipe can be read but not repositioned, so the header arrives intact and the move to the
    // first record is what fails.
    ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
    // Opening for both reading and writing keeps a writer on the pipe, so the table's own open
    // does not block waiting for one. The 184 bytes of the image fit into the pipe's buffer, so
    // the write does not wait for a reader either.
    const int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string bytes = threeRecords().build();
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(writer, bytes.data(), bytes.size()));
    DbfTable table(path.c_str());
    EXPECT_EQ(DbfStatus::ReadError, table.status());
    ::close(writer);
}

// Where deleted records are passed over, a run goes on past them: it holds
// the listed records up to the most lines asked for and the deleted ones
// among them, which it tells apart; the walk then goes on after it. Where
// they are listed, every record of a run is.
TEST_F(DbfTableTest, ARunPassesOverTheDeletedRecordsInsideIt) {
    TableImage image;
    image.field("N", 'C', 2);
    const bool deleted[] = {false, true, true, false, false, true, false, false, false, true};
    for (int i = 0; i < 10; ++i) image.record({std::to_string(i)}, deleted[i]);
    struct Step {
        // `most` is the number of lines asked for, `count` the records the run must hold, and
        // `lines` those of them that are listed.
        std::size_t most, count, lines;
    };
    struct Case {
        bool skipDeleted;
        std::vector<Step> steps;
    };
    // In the first case four lines take records 0 to 6, as 1, 2 and 5 are deleted: 7 records, 4
    // lines. The second run starts at 7 and holds 7, 8 and the deleted 9. In the second case the
    // last run stops at 8, because its two lines are complete before the deleted 9.
    const Case kCases[] = {
        {true, {{4, 7, 4}, {100, 3, 2}}},
        {true, {{1, 1, 1}, {1, 1, 1}, {2, 3, 2}, {2, 2, 2}}},
        {false, {{4, 4, 4}, {100, 6, 6}}},
    };
    for (const Case& c : kCases) {
        auto table = open(image.build());
        table->rewind(c.skipDeleted);
        std::size_t at = 0;
        for (const Step& step : c.steps) {
            ASSERT_FALSE(table->atEnd());
            const DbfTable::RecordRun run = table->run(step.most);
            EXPECT_EQ(step.count, run.count) << "at record " << at;
            EXPECT_EQ(step.lines, run.lines) << "at record " << at;
            std::size_t listed = 0;
            for (std::size_t i = 0; i < run.count; ++i) {
                const unsigned char* record = run.first + i * run.stride;
                // Byte 0 is the deletion flag, byte 1 the first of field N, which holds the
                // record's own index as a digit.
                EXPECT_EQ('0' + static_cast<int>(at + i), record[1]);
                EXPECT_EQ(!(c.skipDeleted && deleted[at + i]), run.listed(record)) << "record " << at + i;
                listed += run.listed(record);
            }
            EXPECT_EQ(run.lines, listed);
            // passedOver() gives the flag byte of the records to leave out. If the run has none it
            // is -1, which no unsigned byte equals.
            EXPECT_EQ(run.lines == run.count ? -1 : '*', run.passedOver());
            // pass() also steps over deleted records that follow the run, when they are not
            // listed, so `at` has to skip them as well.
            table->pass(run);
            at += run.count;
            while (at < 10 && c.skipDeleted && deleted[at]) ++at;
        }
    }
}

// The records a walk lists, by the table's rules read here: in file order,
// up to the header's count and before the first record holding the end
// marker, deleted ones passed over where asked.
std::vector<std::string> listedRecords(const std::vector<std::string>& records, std::uint32_t declared,
                                       bool skipDeleted) {
    std::vector<std::string> listed;
    for (std::size_t i = 0; i < records.size() && i < declared; ++i) {
        // Comes before the deletion check because an end marker ends the data in a deleted record
        // too.
        if (records[i].find('\x1A') != std::string::npos) break;
        if (skipDeleted && records[i][0] == '*') continue;
        listed.push_back(records[i]);
    }
    return listed;
}

// A table told which fields its listing writes lists the same records as
// one where every byte counts, and each run it calls plain, or free of line
// feeds, holds no NUL, or no line feed and no end marker, in the bytes of
// those fields: seeded random tables with NULs, line feeds, end markers and
// deletion flags anywhere, header counts short of the records, and tables
// past one input block.
TEST_F(DbfTableTest, ATableThatCountsOnlyTheListedFieldsWalksAsOneThatCountsEveryByte) {
    // The fixed seed gives the same tables on each run, so the round number in a failure message
    // is enough to find the table again.
    std::mt19937 random(20270104);
    // Gives 0 to n - 1; n must not be 0.
    const auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    // Guards against a test that proves nothing: if listsOnly() had no effect, the lists would
    // still match, but this count would stay at 0.
    std::size_t runsPastUnwrittenBytes = 0;
    for (int round = 0; round < 400; ++round) {
        TableImage image;
        const std::size_t fieldTotal = 1 + below(6);
        std::vector<std::size_t> lengths;
        for (std::size_t f = 0; f < fieldTotal; ++f) {
            lengths.push_back(below(14));
            image.field(test::numbered("F", static_cast<int>(f + 1)), 'C', static_cast<int>(lengths.back()));
        }
        std::vector<std::int16_t> written;
        // One entry for each byte of a record, in record order, telling whether the byte belongs
        // to a listed field. The lengths of the fields are added below, so counts[i] matches byte
        // i.
        std::vector<bool> counts(1, false);  // the deletion flag is never written
        for (std::size_t f = 0; f < fieldTotal; ++f) {
            const bool listed = below(2) == 0;
            if (listed) written.push_back(static_cast<std::int16_t>(f + 1));
            counts.insert(counts.end(), lengths[f], listed);
        }
        const std::size_t size = counts.size();
        // Each fiftieth round holds about 300 KiB of records to get past one input block. The
        // others have 0 to 299 records, so a table may well be empty.
        const std::size_t total = round % 50 == 0 ? 300 * 1024 / size : below(300);
        // Bytes that end a run are rare in most tables, common in some.
        const std::size_t rarity = 1 + below(round % 3 == 0 ? 4000 : 60);
        std::vector<std::string> records;
        for (std::size_t r = 0; r < total; ++r) {
            std::string bytes(size, ' ');
            for (std::size_t i = 0; i < size; ++i) {
                bytes[i] = static_cast<char>('A' + below(26));
                // The index stays within the six characters written and never reaches the
                // literal's own closing NUL. A hex digit in place of the '*' would be taken into
                // the \x1A escape.
                if (below(rarity) == 0) bytes[i] = "\0\n\x1A*\t\r"[below(6)];
            }
            if (below(4) == 0) bytes[0] = '*';
            records.push_back(bytes);
            image.rawRecord(bytes);
        }
        // In about one round of five the header declares anything from no record to the full
        // number.
        const auto declared = static_cast<std::uint32_t>(below(5) == 0 ? below(total + 1) : total);
        image.declaredCount(declared);
        const std::string bytes = image.build();
        for (const bool skipDeleted : {false, true}) {
            const std::vector<std::string> expected = listedRecords(records, declared, skipDeleted);
            for (const bool everyByte : {true, false}) {
                auto table = open(bytes);
                ASSERT_TRUE(table->status() == DbfStatus::Ok || table->status() == DbfStatus::EndOfFile);
                // Set before rewind(), so the whole walk from the first record runs under it.
                if (!everyByte) table->listsOnly(written);
                table->rewind(skipDeleted);
                std::vector<std::string> listed;
                while (!table->atEnd()) {
                    const DbfTable::RecordRun run = table->run(1 + below(40));
                    bool pastUnwritten = false;
                    for (std::size_t n = 0; n < run.count; ++n) {
                        const unsigned char* record = run.first + n * run.stride;
                        // The explicit size keeps NULs inside the record, so whole records can be
                        // compared with the model's.
                        const std::string seen(reinterpret_cast<const char*>(record), size);
                        if (run.listed(record)) listed.push_back(seen);
                        for (std::size_t i = 0; i < size; ++i) {
                            const char c = seen[i];
                            const bool counted = everyByte || counts[i];
                            // Covers bytes that are not written as well, since an end marker ends
                            // the data wherever it stands.
                            ASSERT_FALSE(run.count > 1 && c == '\x1A') << "an end marker inside a run";
                            // The two flags speak for listed records and counted bytes; a deleted
                            // record inside a plain run may hold a NUL.
                            if (run.listed(record) && counted) {
                                ASSERT_FALSE(run.plain && c == '\0') << "round " << round << ", byte " << i;
                                ASSERT_FALSE(run.lineFeedFree && (c == '\n' || c == '\x1A')) << "round " << round;
                            }
                            pastUnwritten |= run.count > 1 && !counted && (c == '\0' || c == '\n');
                        }
                    }
                    // Adds 0 or 1, so runs are counted and not bytes. Where every byte counts,
                    // nothing is added.
                    runsPastUnwrittenBytes += pastUnwritten;
                    table->pass(run);
                }
                // Both kinds of walk are held against the same expected list, which makes them
                // equal to each other in content and order.
                ASSERT_EQ(expected, listed) << "round " << round << (everyByte ? "" : ", listed fields only")
                                            << (skipDeleted ? ", deleted passed over" : "");
            }
        }
    }
    // The runs of the listed fields go on past a NUL or a line feed in a
    // field that is not written.
    EXPECT_GT(runsPastUnwrittenBytes, 100u);
}

}  // namespace
}  // namespace korvex

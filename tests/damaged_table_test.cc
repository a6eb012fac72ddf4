// Damaged and hostile tables through the built program. Each case is checked
// against a plain model of what the listings must write, within a time bound,
// and the table must come out of every run byte for byte and time for time as
// it went in.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "test_support.h"

namespace korvex {
namespace {

using test::TableImage;

// ---- The model ---------------------------------------------------------

struct ModelField {
    std::string name;
    char type;
    std::size_t length;
    // Offset inside the record. The first field starts at 1, because byte 0 holds the deletion
    // mark.
    std::size_t position;
};

struct ModelTable {
    std::vector<ModelField> fields;
    std::vector<std::string> records;  // those the listings reach
    // The count as the header states it, which may be far larger than records.size(); masked()
    // takes the width of its counter column from it.
    std::uint32_t count;
};

// Reads 16 bits, low byte first. The casts keep bytes from 0x80 up from turning negative before
// they are combined. The caller makes sure that at + 1 lies inside b.
unsigned word(const std::string& b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

// An empty result means that the program must refuse the table; expect() turns it into the error
// message and exit code 1.
std::optional<ModelTable> readModel(const std::string& b) {
    if (b.size() < 32) return std::nullopt;
    const std::size_t headerLength = word(b, 8);
    const std::size_t recordLength = word(b, 10);
    if (headerLength < 33 || recordLength == 0) return std::nullopt;
    // The division drops up to 31 bytes of padding after the terminator. The sample has a header
    // length of 193, so (193 - 33) / 32 = 5 fields, and the terminator must stand at offset 192.
    const std::size_t n = (headerLength - 33) / 32;
    if (b.size() < 33 + 32 * n || b[32 + 32 * n] != '\x0D') return std::nullopt;

    ModelTable t;
    t.count = static_cast<std::uint32_t>(word(b, 4) | word(b, 6) << 16);
    std::size_t position = 1;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string d = b.substr(32 + 32 * i, 32);
        const std::string name = d.substr(0, 11);
        ModelField f{name.substr(0, name.find('\0')), d[11], static_cast<unsigned char>(d[16]), position};
        // The position grows even past the end of the record. Such fields stay in the model, and
        // value() gives them whatever bytes lie inside.
        position += f.length;
        t.fields.push_back(f);
    }
    // Three things end the walk: too few bytes for a whole record, a record number above the
    // header's count, or an end marker.
    for (std::size_t at = headerLength, number = 1; at + recordLength <= b.size(); at += recordLength, ++number) {
        const std::string record = b.substr(at, recordLength);
        // An 0x1A at any place in the record ends the data, and the record that holds it is not
        // listed either.
        if (record.find('\x1A') != std::string::npos || number > t.count) break;
        t.records.push_back(record);
    }
    return t;
}

std::string value(const ModelTable&, const ModelField& f, const std::string& record) {
    // The comparison is needed because substr throws when it starts past the end; a field that
    // only runs over the end is cut by substr itself.
    std::string v = f.position < record.size() ? record.substr(f.position, f.length) : "";
    v = v.substr(0, v.find('\0'));
    // The eight digits 19851130 become 11/30/85. A date cut short by a NUL or by the record's end
    // stays as it is.
    if (f.type == 'D' && v.size() == 8) v = v.substr(4, 2) + "/" + v.substr(6, 2) + "/" + v.substr(2, 2);
    return v;
}

// Moves the trailing blanks to the front and keeps the length: "ab  " becomes "  ab". Text of
// blanks alone, or no text, comes back unchanged.
std::string justifyRight(const std::string& s) {
    const std::size_t last = s.find_last_not_of(' ');
    if (last == std::string::npos) return s;
    return std::string(s.size() - last - 1, ' ') + s.substr(0, last + 1);
}

// resize would also shorten, but tabular() calls this only with a width above the text's length.
std::string widen(std::string s, std::size_t width, bool numeric) {
    s.resize(width, ' ');
    return numeric ? justifyRight(s) : s;
}

bool listable(char type) { return type == 'C' || type == 'N' || type == 'L' || type == 'D'; }

std::string tabular(const ModelTable& t) {
    std::string out;
    // Cells are joined by TAB; a line exists only if some field is listable.
    auto line = [&](const std::string* record) {
        // A null record asks for the heading line. Both kinds of line go through the same loop, so
        // their columns match.
        std::string l;
        bool first = true;
        for (const ModelField& f : t.fields) {
            if (!listable(f.type)) continue;
            std::string cell = record == nullptr
                                   ? (f.name.size() < f.length ? widen(f.name, f.length, f.type == 'N') : f.name)
                                   : value(t, f, *record);
            // A column is as wide as the longer of name and field. PAID is one byte wide, so its T
            // is filled up to four characters. Where the name is not longer, a value cut short
            // stays short.
            if (record != nullptr && f.name.size() > f.length) cell = widen(cell, f.name.size(), f.type == 'N');
            l += (first ? "" : "\t") + cell;
            first = false;
        }
        return first ? std::optional<std::string>() : std::optional<std::string>(l);
    };
    // Whether a line exists rests on the field types alone, so once the heading exists every
    // record's line does too, and the dereferences below hold.
    if (!line(nullptr)) return "";
    out += *line(nullptr) + "\n";
    for (const std::string& r : t.records) out += *line(&r) + "\n";
    return out;
}

// masked() does not parse this text but rebuilds its effect by hand, so a change to the mask needs
// the same change there.
constexpr const char* kMask = "$+|$1|$2|$3|$4|$5";

std::string masked(const ModelTable& t) {
    // The count is read as signed here: 4294967295 becomes -1, which gives a width of 2, while the
    // sample's count of 3 gives 1.
    const std::size_t width = std::to_string(static_cast<std::int32_t>(t.count)).size();
    std::string out;
    std::int32_t counter = 1;
    for (const std::string& r : t.records) {
        std::string c = std::to_string(counter++);
        // The test guards the unsigned subtraction, since a damaged count can give a width smaller
        // than the counter's own length.
        std::string l = std::string(width > c.size() ? width - c.size() : 0, ' ') + c;
        for (std::size_t n = 1; n <= 5; ++n) {
            l += "|";
            // A field number the table does not have adds nothing, but its separator has already
            // been written.
            if (n <= t.fields.size()) l += value(t, t.fields[n - 1], r);
        }
        out += l + "\n";
    }
    return out;
}

// Lists all fields, Memo and unknown types among them, and does not look at the records.
std::string structure(const ModelTable& t) {
    std::string out = "Structure of t.dbf:\n\n#       NAME            TYPE            SIZE\n"
                      "--------------------------------------------\n";
    int number = 1;
    for (const ModelField& f : t.fields) {
        const char* word = f.type == 'C' ? "Character" : f.type == 'N' ? "Numeric" : f.type == 'L' ? "Logical"
                         : f.type == 'D' ? "Date" : f.type == 'M' ? "Memo" : "Unknown";
        char line[64];
        std::snprintf(line, sizeof line, "%3d\t%-11.11s\t%-15s%5zu\n", number++, f.name.c_str(), word, f.length);
        out += line;
    }
    return out;
}

std::string withCrLf(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// ---- The runs ----------------------------------------------------------

enum class Mode { Tabular, Mask, Structure };

struct Expected {
    std::string out;
    std::string err;
    int exitCode;
};

// The error text names t.dbf, so check() has to store its bytes under that name. The banner is
// expected on the error stream in both outcomes.
Expected expect(const std::string& bytes, Mode mode) {
    const std::optional<ModelTable> t = readModel(bytes);
    if (!t) {
        return {"", std::string(test::kBanner) + "korvex error: an error occurred processing the input file t.dbf \r\n", 1};
    }
    const std::string text = mode == Mode::Tabular ? tabular(*t) : mode == Mode::Mask ? masked(*t) : structure(*t);
    return {withCrLf(text), test::kBanner, 0};
}

class DamagedTableTest : public ::testing::TestWithParam<Mode> {
protected:
    // Runs the listing on the bytes and compares it with the model.
    void check(const std::string& bytes, const std::string& what) {
        const std::string path = dir.write("t.dbf", bytes);
        // Taken after the write and before the run, so that a later difference can only come from
        // the run.
        struct stat before {};
        ASSERT_EQ(0, ::stat(path.c_str(), &before));
        test::RunOptions options;
        options.workDir = dir.path();
        options.timeoutSeconds = 10;
        std::vector<std::string> args;
        if (GetParam() == Mode::Mask) args = {"/m", kMask};
        if (GetParam() == Mode::Structure) args = {"/s"};
        args.push_back("t");
        const test::RunResult r = test::runKorvex(args, options);
        const Expected e = expect(bytes, GetParam());
        // A fatal assertion leaves only this function; the loops in the tests carry on with their
        // next case. The text in what tells which one failed.
        ASSERT_FALSE(r.timedOut) << what;
        ASSERT_EQ(0, r.signal) << what;
        EXPECT_EQ(e.exitCode, r.exitCode) << what;
        EXPECT_EQ(e.err, r.err) << what;
        EXPECT_EQ(e.out, r.out) << what;
        struct stat after {};
        ASSERT_EQ(0, ::stat(path.c_str(), &after));
        EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec) << what;
        EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec) << what;
        EXPECT_EQ(bytes, test::readFile(path)) << what;
    }

    test::TempDir dir;
};

// Covers each listable type and a Memo field, with one deleted record and one date of seven
// digits. A record takes 1 + 6 + 3 + 8 + 1 + 4 = 23 bytes.
TableImage sample() {
    TableImage image;
    image.field("NAME", 'C', 6).field("QTY", 'N', 3).field("SOLD", 'D', 8).field("PAID", 'L', 1)
        .field("NOTE", 'M', 4);
    image.record({"Alpha", "  1", "19851130", "T", "   1"});
    image.record({"Beta", " 22", "20000229", "F", ""}, true);
    image.record({"Gamma", "333", "1999123", "?", "  12"});
    return image;
}

TEST_P(DamagedTableTest, EveryPrefixOfAValidTable) {
    const std::string full = sample().build();
    for (std::size_t length = 0; length <= full.size(); ++length) {
        check(full.substr(0, length), "prefix of " + std::to_string(length) + " bytes");
    }
}

TEST_P(DamagedTableTest, EverySingleByteOfTheHeaderAndDescriptors) {
    const std::string full = sample().build();
    // Ends at offset 191, the last descriptor byte; the terminator at 192 is not altered here.
    for (std::size_t at = 0; at < 32 + 5 * 32; ++at) {
        for (int v : {0x00, 0xFF, 0x1A}) {
            std::string bytes = full;
            test::setByte(bytes, at, static_cast<unsigned char>(v));
            check(bytes, "byte " + std::to_string(at) + " set to " + std::to_string(v));
        }
    }
}

TEST_P(DamagedTableTest, HostileHeaders) {
    std::string bytes = sample().build();
    test::setLong(bytes, 4, 0xFFFFFFFFu);
    check(bytes, "4294967295 records");

    bytes = sample().build();
    // 65535 gives (65535 - 33) / 32 = 2046 descriptors, far more than the file holds, so the model
    // expects a refusal.
    test::setWord(bytes, 8, 65535);
    check(bytes, "header length 65535");

    // The true length is 23. With 1 each record is just its first byte, and the count still stops
    // the walk at three; 40 shifts the fields of any later record; 60000 and 65535 leave no whole
    // record, only the heading.
    for (std::uint16_t length : {std::uint16_t{1}, std::uint16_t{5}, std::uint16_t{22}, std::uint16_t{40},
                                 std::uint16_t{60000}, std::uint16_t{65535}}) {
        bytes = sample().build();
        test::setWord(bytes, 10, length);
        check(bytes, "record length " + std::to_string(length));
    }
}

TEST_P(DamagedTableTest, TheLargestTables) {
    TableImage many;
    for (int i = 0; i < 2046; ++i) many.field(test::numbered("F", i), i % 2 ? 'N' : 'C', 1);
    many.record(std::vector<std::string>(2046, "x")).record(std::vector<std::string>(2046, "7"));
    // 32 + 2046 * 32 + 1 = 65505. One more descriptor would give 65537, which no longer fits the
    // 16-bit header length.
    ASSERT_EQ(65505, many.headerLength());
    check(many.build(), "2046 fields");

    TableImage wide;
    for (int i = 0; i < 256; ++i) wide.field(test::numbered("W", i), i % 3 ? 'C' : 'N', 255);
    wide.field("LAST", 'C', 254);
    std::vector<std::string> values(257, std::string(300, 'v'));
    values[256] = "end";
    wide.record(values).record(values, true);
    // 1 + 256 * 255 + 254 = 65535, the largest value of the 16-bit record length. LAST starts at
    // offset 65281, so signed 16-bit offsets would fail.
    ASSERT_EQ(65535, wide.recordLength());
    check(wide.build(), "a record of 65535 bytes");
}

INSTANTIATE_TEST_SUITE_P(Modes, DamagedTableTest,
                         ::testing::Values(Mode::Tabular, Mode::Mask, Mode::Structure),
                         [](const ::testing::TestParamInfo<Mode>& param) {
                             return param.param == Mode::Tabular ? "Tabular"
                                    : param.param == Mode::Mask  ? "Mask"
                                                                : "Structure";
                         });

TEST(ReadOnlyTable, IsListedWithoutWriteAccess) {
    test::TempDir dir;
    const std::string bytes = sample().build();
    const std::string path = dir.write("t.dbf", bytes);
    ASSERT_EQ(0, ::chmod(path.c_str(), 0444));
    test::RunOptions options;
    options.workDir = dir.path();
    const test::RunResult r = test::runKorvex({"t", "out"}, options);
    EXPECT_EQ(0, r.exitCode) << r.err;
    // With a second argument the listing goes to out.txt and must equal, line ends included, what
    // the model expects on standard output.
    EXPECT_EQ(expect(bytes, Mode::Tabular).out, test::readFile(dir.file("out.txt")));
    EXPECT_EQ(bytes, test::readFile(path));
}

}  // namespace
}  // namespace korvex

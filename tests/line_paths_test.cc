// A record holding a NUL byte makes the line builders look for it in every
// value; a line feed makes the output store it as CR LF. Neither may change
// the cells of the other fields. Random layouts and records, listed through
// both listings, once as they are and once with such a byte placed in one
// field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "listing/field_facts.h"
#include "listing/mask_listing.h"
#include "listing/table_formatter.h"
#include "listing/tabular_listing.h"
#include "table/dbf_table.h"
#include "platform/text_output.h"
#include "test_support.h"

namespace korvex {
namespace {

// A file in memory, opened by name through /proc.
class MemoryFile {
public:
    MemoryFile() : fd(::memfd_create("korvex-test", 0)) {}
    ~MemoryFile() { ::close(fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    int descriptor() const { return fd; }
    std::string name() const { return "/proc/self/fd/" + std::to_string(fd); }
    void assign(const std::string& bytes) const {
        ASSERT_EQ(0, ::ftruncate(fd, 0));
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::pwrite(fd, bytes.data(), bytes.size(), 0));
    }
    std::string contents() const {
        std::string bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
        EXPECT_EQ(static_cast<ssize_t>(bytes.size()), ::pread(fd, bytes.data(), bytes.size(), 0));
        return bytes;
    }

private:
    int fd;
};

struct Settings {
    bool skipDeleted;
    bool fourDigitYears;
    const char* fieldList;  // null: every field
    const char* mask;       // null: the tabular listing
};

// The listing of the table's bytes, with the settings, as the program writes it.
std::string listing(const std::string& table, const Settings& s,
                    TextOutput::Threads threads = TextOutput::Threads::WhereTheyHelp) {
    MemoryFile in;
    MemoryFile out;
    in.assign(table);
    {
        TextOutput stream(out.descriptor(), false, true, threads);
        TableFormatter formatter(stream, in.name().c_str(), s.skipDeleted, s.fourDigitYears,
                                 s.fieldList != nullptr, s.fieldList);
        EXPECT_FALSE(formatter.errorFlag());
        if (s.mask != nullptr) {
            formatter.writeMasked(s.mask);
        } else {
            formatter.writeHeader();
            formatter.writeRecords();
        }
        EXPECT_TRUE(stream.flush());
    }
    return out.contents();
}

std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> parts(1);
    for (char c : line) {
        if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

struct Field {
    std::string name;
    char type;
    int length;
};

class RandomTables {
public:
    explicit RandomTables(unsigned seed) : random(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }

    std::vector<Field> layout() {
        static const char kTypes[] = "CNLDMFx0";
        std::vector<Field> fields(static_cast<std::size_t>(1 + below(10)));
        for (Field& f : fields) {
            f.type = kTypes[below(8)];
            f.length = f.type == 'D' && below(3) > 0 ? 8 : below(4) == 0 ? below(256) : below(20);
            // Long names often, so that cells widen, a Date's too with /l.
            for (int i = below(3) == 0 ? 11 : below(12); i > 0; --i) f.name += static_cast<char>('A' + below(26));
        }
        return fields;
    }

    // Any bytes but those the listings treat specially (NUL, LF, TAB and the
    // end marker), with blanks, digits and the bytes a rule on values could
    // look for made frequent.
    std::string value(const Field& f) {
        static const char kSpecial[] = ".-+*?TFtfYyN,";
        std::string bytes;
        const bool digits = f.type == 'D' || f.type == 'N' || below(4) == 0;
        for (int i = 0; i < f.length; ++i) {
            char c = digits ? static_cast<char>('0' + below(10)) : static_cast<char>(' ' + below(95));
            const int pick = below(12);
            if (pick < 2) c = ' ';
            if (pick == 2) c = kSpecial[below(sizeof kSpecial - 1)];
            if (pick == 3) {
                do {
                    c = static_cast<char>(1 + below(255));
                } while (c == '\n' || c == '\t' || c == '\x1A');
            }
            bytes += c;
        }
        return bytes;
    }

    std::mt19937 random;
};

// Which listed field each cell of a tabular line shows.
std::vector<int> listedFields(const std::vector<Field>& fields, const std::vector<int>& numbers) {
    std::vector<int> listed;
    for (int n : numbers) {
        if (n < 1 || n > static_cast<int>(fields.size())) continue;
        const char type = fields[static_cast<std::size_t>(n - 1)].type;
        if (type == 'C' || type == 'N' || type == 'L' || type == 'D') listed.push_back(n);
    }
    return listed;
}

TEST(LinePaths, ANulOrLineFeedInOneFieldLeavesTheOtherCellsAlone) {
    RandomTables r(20261223);
    int compared = 0;
    for (int round = 0; round < 250; ++round) {
        const std::vector<Field> fields = r.layout();
        const int count = static_cast<int>(fields.size());
        std::vector<std::string> base;
        for (const Field& f : fields) base.push_back(r.value(f));

        // The field that gets the special byte, and where.
        std::vector<int> candidates;
        for (int n = 1; n <= count; ++n) {
            if (fields[static_cast<std::size_t>(n - 1)].length > 0) candidates.push_back(n);
        }
        if (candidates.empty()) continue;
        const int touched = candidates[static_cast<std::size_t>(r.below(static_cast<int>(candidates.size())))];
        std::vector<std::string> marked = base;
        std::string& target = marked[static_cast<std::size_t>(touched - 1)];
        target[static_cast<std::size_t>(r.below(static_cast<int>(target.size())))] = r.below(2) ? '\0' : '\n';

        // Records: the plain one, a deleted one in between, the marked one.
        test::TableImage image;
        for (const Field& f : fields) image.field(f.name, f.type, f.length);
        std::vector<std::string> filler;
        for (const Field& f : fields) filler.push_back(r.value(f));
        image.record(base).record(filler, true).record(marked);
        const std::string table = image.build();

        // A field list of numbers in and out of range, repeated at random.
        std::vector<int> numbers;
        std::string fieldList;
        for (int i = 1 + r.below(2 * count); i > 0; --i) {
            numbers.push_back(r.below(count + 3) - 1);
            fieldList += std::to_string(numbers.back()) + ",";
        }
        // A mask of pieces between TABs, naming few enough fields that every
        // value fits on the line.
        std::vector<std::string> pieces;
        std::vector<int> pieceField;
        for (int i = 1 + r.below(6); i > 0; --i) {
            const int n = r.below(count + 2);
            const char* extras[] = {"", "$+", "x$q", "$p$$", "$Q", "-"};
            pieces.push_back(std::string(extras[r.below(6)]) + "$" + (r.below(4) == 0 ? "0" : "") + std::to_string(n) +
                             extras[r.below(6)]);
            pieceField.push_back(n);
        }
        std::string mask;
        for (const std::string& piece : pieces) mask += (mask.empty() ? "" : "$t") + piece;

        for (int variant = 0; variant < 8; ++variant) {
            const bool skipDeleted = variant & 1;
            const bool fourDigitYears = variant & 2;
            const bool masked = variant & 4;
            const bool chosen = !masked && r.below(2) == 0;
            const Settings s{skipDeleted, fourDigitYears, chosen ? fieldList.c_str() : nullptr,
                             masked ? mask.c_str() : nullptr};
            const std::string out = listing(table, s);
            // A line feed in a value is stored as CR LF like any other: a
            // run of records taken for clean that holds one leaves it bare.
            for (std::size_t at = out.find('\n'); at != std::string::npos; at = out.find('\n', at + 1)) {
                ASSERT_TRUE(at > 0 && out[at - 1] == '\r') << "a bare line feed at " << at;
            }
            SCOPED_TRACE("round " + std::to_string(round) + ", variant " + std::to_string(variant) +
                         ", touched field " + std::to_string(touched) + (masked ? ", mask " + mask : ""));

            // Lines before the marked record hold no CR LF of their own.
            std::vector<int> numbersListed;
            if (!masked) {
                std::vector<int> all;
                for (int n = 1; n <= count; ++n) all.push_back(n);
                numbersListed = listedFields(fields, chosen ? numbers : all);
                if (numbersListed.empty()) {
                    EXPECT_EQ("", out);
                    continue;
                }
            }
            std::size_t at = 0;
            const int before = (masked ? 0 : 1) + 1 + (skipDeleted ? 0 : 1);
            std::vector<std::string> lines;
            for (int i = 0; i < before; ++i) {
                const std::size_t end = out.find("\r\n", at);
                ASSERT_NE(std::string::npos, end);
                lines.push_back(out.substr(at, end - at));
                at = end + 2;
            }
            ASSERT_GE(out.size(), at + 2);
            ASSERT_EQ("\r\n", out.substr(out.size() - 2));
            const std::string plainLine = lines[masked ? 0 : 1];
            const std::string markedLine = out.substr(at, out.size() - 2 - at);

            const std::vector<std::string> plainCells = split(plainLine, '\t');
            const std::vector<std::string> markedCells = split(markedLine, '\t');
            ASSERT_EQ(plainCells.size(), markedCells.size());
            const std::vector<int>& cellField = masked ? pieceField : numbersListed;
            ASSERT_EQ(cellField.size(), plainCells.size());
            for (std::size_t i = 0; i < plainCells.size(); ++i) {
                if (cellField[i] == touched) continue;
                std::string expected = plainCells[i];
                // The counter of the marked record's line is one or two more.
                if (masked && pieces[i].find("$+") != std::string::npos) continue;
                EXPECT_EQ(expected, markedCells[i]) << "cell " << i;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 1000);
}

// The lines of a table's records as the rules make them, one record at a
// time, walked from the table's bytes here: the records the header counts,
// each whole in the file, up to the first that holds the end marker, the
// deleted ones passed over when asked. Each line is built cell by cell, a
// line feed in it stored as CR LF.
std::string linesOneByOne(const std::string& table, const std::string& name, const Settings& s) {
    DbfTable header(name.c_str());
    EXPECT_EQ(DbfStatus::Ok, header.status());
    std::vector<FieldFacts> facts;
    std::vector<const FieldFacts*> listed;
    for (std::int16_t n = 1; n <= header.fieldCount(); ++n) facts.push_back(readFieldFacts(header, n));
    // The fields of the field list (numbers and commas only here), or all.
    std::vector<int> numbers;
    for (const char* p = s.fieldList; p != nullptr && *p != '\0'; ++p) {
        if (*p == ',') continue;
        numbers.push_back(std::atoi(p));
        while (p[1] != '\0' && p[1] != ',') ++p;
    }
    if (s.fieldList == nullptr) {
        for (std::size_t n = 1; n <= facts.size(); ++n) numbers.push_back(static_cast<int>(n));
    }
    for (int n : numbers) {
        if (n < 1 || n > static_cast<int>(facts.size())) continue;
        const FieldFacts& f = facts[static_cast<std::size_t>(n - 1)];
        if (TableFormatter::isListable(f.type)) listed.push_back(&f);
    }
    CountryInfo country;
    readCountryInfo(country);
    // Builders for no more than a line: the cell rules, without a plan.
    const TabularLine tabular(listed, country, s.fourDigitYears, 1);
    const std::uint32_t count = header.recordCount();
    const MaskProgram program(s.mask != nullptr ? s.mask : "", facts, country, s.fourDigitYears, MaskCounter(count).width(), 1);
    MaskCounter counter(count);
    // A tabular listing of no listable field has no lines at all.
    if (s.mask == nullptr && tabular.empty()) return "";

    const std::size_t headerLength = static_cast<unsigned char>(table[8]) | static_cast<unsigned char>(table[9]) << 8;
    const std::size_t size = header.recordLength();
    std::string lines;
    std::vector<char> line(MaskProgram::kLineRoom + tabular.lineRoom(false) + kCopySlack);
    for (std::uint32_t i = 0; i < count && headerLength + (i + 1) * size <= table.size(); ++i) {
        std::vector<unsigned char> record(table.begin() + static_cast<std::ptrdiff_t>(headerLength + i * size),
                                          table.begin() + static_cast<std::ptrdiff_t>(headerLength + (i + 1) * size));
        if (std::find(record.begin(), record.end(), 0x1A) != record.end()) break;
        if (s.skipDeleted && record[0] == '*') continue;
        const bool plain = std::find(record.begin(), record.end(), 0) == record.end();
        record.resize(size + kCopySlack);
        std::size_t n = 0;
        if (s.mask != nullptr) {
            n = program.build(record.data(), plain, counter.text(), program.usesCounter() ? counter.length() : 0,
                              line.data());
            counter.advance();
        } else {
            n = tabular.build(record.data(), plain, line.data());
        }
        for (std::size_t k = 0; k < n; ++k) lines += line[k] == '\n' ? std::string("\r\n") : std::string(1, line[k]);
        lines += "\r\n";
    }
    return lines;
}

// The listings walk the records in runs that the table hands out and write
// their lines in batches; the record walk here takes one record at a time by
// the rules. Random tables of several input blocks, with NUL bytes, line
// feeds, deleted records (passed over inside runs or listed), two fields of
// a field list, an end marker in a record and header counts short
// of the records, past them or read as negative, with the writer thread and
// without it: the two walks write the same lines.
TEST(LinePaths, RunsWriteWhatOneRecordAtATimeWrites) {
    RandomTables r(20261225);
    int tables = 0;
    for (int round = 0; round < 24; ++round) {
        std::vector<Field> fields;
        do {
            fields = r.layout();
        } while (std::none_of(fields.begin(), fields.end(), [](const Field& f) { return f.length > 0; }));
        test::TableImage image;
        for (const Field& f : fields) image.field(f.name, f.type, f.length);
        int size = 1;
        for (const Field& f : fields) size += f.length;
        // Four blocks of the input and more.
        const int records = (1 << 20) / size + r.below(2000);
        const int specials = 1 + r.below(60);  // in a thousand
        const int marker = r.below(3) == 0 ? r.below(records) : -1;
        for (int i = 0; i < records; ++i) {
            std::vector<std::string> values;
            for (const Field& f : fields) values.push_back(r.value(f));
            if (r.below(1000) < specials || i == marker) {
                const int touched = r.below(static_cast<int>(fields.size()));
                std::string& value = values[static_cast<std::size_t>(touched)];
                if (!value.empty()) value[static_cast<std::size_t>(r.below(static_cast<int>(value.size())))] = i == marker ? '\x1A' : r.below(2) ? '\0' : '\n';
            }
            image.record(values, r.below(8) == 0);
        }
        // Counts short of the records, past them, and read as negative (the
        // counter then outgrows its width).
        const int pick = r.below(5);
        if (pick == 0) image.declaredCount(static_cast<std::uint32_t>(r.below(records)));
        if (pick == 1) image.declaredCount(static_cast<std::uint32_t>(records + 1 + r.below(100)));
        if (pick == 2) image.declaredCount(0xFFFFFFFFu - static_cast<std::uint32_t>(r.below(20)));
        const std::string table = image.build();
        MemoryFile in;
        in.assign(table);

        const std::string mask = "$+|$1$t$" + std::to_string(1 + r.below(static_cast<int>(fields.size()))) + "$q";
        // Two fields, often apart, as a field list picks them.
        const int count = static_cast<int>(fields.size());
        const std::string two = std::to_string(1 + r.below(count)) + "," + std::to_string(1 + r.below(count));
        for (int variant = 0; variant < 6; ++variant) {
            const Settings s{(variant & 1) != 0, round % 2 == 0, variant >= 4 ? two.c_str() : nullptr,
                             (variant & 6) == 2 ? mask.c_str() : nullptr};
            const std::string expected = linesOneByOne(table, in.name(), s);
            for (TextOutput::Threads threads : {TextOutput::Threads::WhereTheyHelp, TextOutput::Threads::Never}) {
                std::string out = listing(table, s, threads);
                if (s.mask == nullptr) out.erase(0, out.find("\r\n") + 2);  // the header line
                ASSERT_EQ(expected.size(), out.size()) << "round " << round << ", variant " << variant;
                ASSERT_TRUE(expected == out) << "round " << round << ", variant " << variant << ", first difference at "
                                             << std::mismatch(expected.begin(), expected.end(), out.begin()).first - expected.begin();
            }
        }
        ++tables;
    }
    EXPECT_EQ(24, tables);
}

}  // namespace
}  // namespace korvex

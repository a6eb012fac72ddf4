// The input is a table file. Its first record is made plain (no NUL, LF, TAB
// or end marker, a live flag) and listed eight times over, every other copy
// deleted, with and without the deleted ones passed over and with every
// field or two of them, which takes it through the runs' executors; it is
// listed after a copy of itself; then a NUL or
// a line feed is placed in one of its fields and it is listed so again. The
// cells of every other field must not change, no line feed may be left bare, in the tabular and the mask listing, with two- and
// four-digit years: the builders' branches for plain and other records, and
// the output's handling of a line feed, must agree. The plain record is also
// built directly by the cell rules and by both executors of the line plans,
// which must write the same bytes. The plain record is also listed many
// times over with the record counter, whose lines must be the cell rules'
// with the counter of each line's number.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz_support.h"
#include "listing/mask_listing.h"
#include "listing/table_formatter.h"
#include "listing/tabular_listing.h"
#include "listing/country_info.h"
#include "platform/text_output.h"
#include "../tests/plan_instructions.h"

using namespace korvex;

namespace {

class MemoryOutput {
public:
    MemoryOutput() : fd(::memfd_create("output", 0)) {}
    ~MemoryOutput() { ::close(fd); }
    int descriptor() const { return fd; }
    std::string contents() const {
        std::string bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
        if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
        return bytes;
    }

private:
    int fd;
};

std::string list(const std::string& table, bool fourDigitYears, const char* mask, bool skipDeleted = false,
                 const char* fieldList = nullptr) {
    fuzz::MemoryFile file(reinterpret_cast<const std::uint8_t*>(table.data()), table.size());
    MemoryOutput out;
    {
        TextOutput stream(out.descriptor(), false, true);
        TableFormatter formatter(stream, file.name(), skipDeleted, fourDigitYears, fieldList != nullptr, fieldList);
        if (formatter.errorFlag()) std::abort();  // the same header listed a moment ago
        if (mask != nullptr) {
            formatter.writeMasked(mask);
        } else {
            formatter.writeHeader();
            formatter.writeRecords();
        }
        stream.flush();
    }
    return out.contents();
}

std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> parts(1);
    for (char c : line) {
        if (c == '\t') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// The plain record built by the cell rules (a builder for one line, which
// makes no plan) and by the plans' executors of every instruction set.
void comparePaths(const std::string& table, std::size_t headerLength, std::size_t recordLength,
                  const std::vector<FieldFacts>& fields) {
    std::vector<unsigned char> record(recordLength + kCopySlack);
    std::memcpy(record.data(), table.data() + headerLength, recordLength);
    std::vector<const FieldFacts*> listed;
    for (const FieldFacts& f : fields) {
        if (TableFormatter::isListable(f.type)) listed.push_back(&f);
    }
    std::string mask;
    for (std::size_t i = 0; i < fields.size() && i < 40; ++i) mask += "$" + std::to_string(i + 1) + "$+|";
    CountryInfo country;
    for (int variant = 0; variant < 6; ++variant) {
        country.dateFormat = static_cast<std::int16_t>(variant % 3);
        const bool fourDigitYears = variant >= 3;
        const TabularLine cells(listed, country, fourDigitYears, 1);
        std::vector<char> expected(cells.lineRoom(false) + kCopySlack);
        std::vector<char> got(cells.lineRoom(false) + kCopySlack);
        const std::size_t n = cells.build(record.data(), true, expected.data());
        const MaskProgram steps(mask.c_str(), fields, country, fourDigitYears, 3, 1);
        char counter[MaskProgram::kCounterRoom] = " 42";
        std::vector<char> bySteps(MaskProgram::kLineRoom);
        std::vector<char> planned(MaskProgram::kLineRoom);
        const std::size_t m = steps.build(record.data(), true, counter, 3, bySteps.data());
        for (cpu::Vectors set : test::planInstructionSets()) {
            const test::PlanInstructions chosen(set);
            const TabularLine line(listed, country, fourDigitYears, LinePlan::kRepaidAfter);
            if (line.build(record.data(), true, got.data()) != n || std::memcmp(expected.data(), got.data(), n) != 0) {
                std::abort();
            }
            const MaskProgram program(mask.c_str(), fields, country, fourDigitYears, 3, LinePlan::kRepaidAfter);
            if (program.build(record.data(), true, counter, 3, planned.data()) != m ||
                std::memcmp(bySteps.data(), planned.data(), m) != 0) {
                std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 33) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<FieldFacts> fields;
    std::size_t headerLength = 0;
    std::size_t recordLength = 0;
    {
        fuzz::MemoryFile file(data, size);
        DbfTable table(file.name());
        if (table.status() != DbfStatus::Ok) return 0;  // no first record to work on
        headerLength = readWord(data + kHeaderLengthOffset);
        recordLength = readWord(data + kRecordLengthOffset);
        for (std::int16_t n = 1; n <= table.fieldCount(); ++n) fields.push_back(readFieldFacts(table, n));
    }

    // The first record alone, made plain. The header counts 65,536 records
    // more than the file holds, so that the builders make their plans, which
    // they make for many lines only.
    std::string plain = input.substr(0, headerLength + recordLength);
    plain[4] = 1;
    plain[5] = plain[7] = 0;
    plain[6] = 1;
    plain[headerLength] = ' ';
    for (std::size_t i = headerLength + 1; i < plain.size(); ++i) {
        const char c = plain[i];
        if (c == '\0' || c == '\n' || c == '\t' || c == '\x1A') plain[i] = 'a';
    }

    comparePaths(plain, headerLength, recordLength, fields);

    // Runs: the plain record eight times over, every other one deleted,
    // listed with the deleted ones passed over and not, with every field
    // and with the first and the last listable one: each line is the plain
    // record's.
    std::string listable;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (TableFormatter::isListable(fields[i].type)) listable += (listable.empty() ? "" : ",") + std::to_string(i + 1);
    }
    if (!listable.empty()) {
        const std::string ends = listable.substr(0, listable.find(',')) + "," + listable.substr(listable.rfind(',') + 1);
        std::string eight = plain;
        for (int i = 1; i < 8; ++i) {
            eight.append(plain, headerLength, recordLength);
            if (i % 2 == 1) eight[eight.size() - recordLength] = '*';
        }
        // The header line alone (a name may hold a line feed): the listing
        // of a table that counts no record.
        std::string none = plain;
        none[4] = none[6] = 0;
        for (const char* fieldList : {static_cast<const char*>(nullptr), ends.c_str()}) {
            for (const bool skipDeleted : {false, true}) {
                const std::string one = list(plain, false, nullptr, false, fieldList);
                const std::size_t header = list(none, false, nullptr, false, fieldList).size();
                std::string expected = one;
                for (int i = 1; i < (skipDeleted ? 4 : 8); ++i) expected.append(one, header, std::string::npos);
                if (list(eight, false, nullptr, skipDeleted, fieldList) != expected) std::abort();
            }
        }
    }

    // The counter through the runs: the plain record 120 times over, every
    // third one deleted, listed with masks that put the counter first, in
    // the middle, last and twice, with the deleted ones passed over and
    // not, under header counts of five digits, of two read as negative
    // (the counter outgrows its width at 100) and of three: each line is
    // the plain record's by the steps, with the counter of its number. The
    // counter crosses 9 to 10 and 99 to 100 inside the runs.
    {
        CountryInfo country;
        readCountryInfo(country);
        std::string many = plain;
        for (int i = 1; i < 120; ++i) {
            many.append(plain, headerLength, recordLength);
            if (i % 3 == 1) many[many.size() - recordLength] = '*';
        }
        std::vector<unsigned char> record(recordLength + kCopySlack);
        std::memcpy(record.data(), plain.data() + headerLength, recordLength);
        std::string all;
        for (std::size_t i = 0, stored = 0; i < fields.size(); ++i) {
            stored += static_cast<std::size_t>(fields[i].length) + 2;
            if (stored > 1900) break;
            all += "$t$" + std::to_string(i + 1);
        }
        const std::string counted[] = {"$+" + all, "$1$+$2", "$1$t$2$+", "$+$1$+", "$+"};
        for (const std::uint32_t count : {65537u, 0xFFFFFFFFu, 0xFFFFFFF6u}) {
            for (int k = 0; k < 4; ++k) many[4 + static_cast<std::size_t>(k)] = static_cast<char>(count >> (8 * k));
            const std::size_t width = std::to_string(static_cast<std::int32_t>(count)).size();
            for (const std::string& counterMask : counted) {
                const MaskProgram program(counterMask.c_str(), fields, country, false, width, 1);
                std::vector<char> line(MaskProgram::kLineRoom);
                for (const bool skipDeleted : {false, true}) {
                    std::string expected;
                    for (int n = 1; n <= (skipDeleted ? 80 : 120); ++n) {
                        std::string number = std::to_string(n);
                        if (number.size() < width) number.insert(0, width - number.size(), ' ');
                        number.resize(MaskProgram::kCounterRoom);
                        const std::size_t length = program.build(record.data(), true, number.data(),
                                                                 std::max(width, std::to_string(n).size()), line.data());
                        expected.append(line.data(), length);
                        expected += "\r\n";
                    }
                    if (list(many, false, counterMask.c_str(), skipDeleted) != expected) std::abort();
                }
            }
        }
    }

    // The field that gets the byte, and where, chosen by the input's last byte.
    const unsigned selector = static_cast<unsigned char>(input[size - 1]);
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].bytesInRecord > 0) candidates.push_back(i);
    }
    if (candidates.empty()) return 0;
    const std::size_t touched = candidates[selector % candidates.size()];
    std::string marked = plain;
    marked[headerLength + fields[touched].position + (selector / 2) % fields[touched].bytesInRecord] =
        selector & 1 ? '\n' : '\0';
    // Both listed after a copy of the plain record, so that the marked one
    // stands in a run of records with it.
    auto afterPlain = [&](const std::string& table) {
        std::string two = table;
        two[4] = 2;
        two.insert(headerLength, plain, headerLength, recordLength);
        return two;
    };

    // Which field each cell shows: every listable field in the tabular
    // listing; in the mask, the fields named one by one, as many as fit the
    // line whatever their values.
    std::vector<std::size_t> tabular;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (TableFormatter::isListable(fields[i].type)) tabular.push_back(i);
    }
    std::vector<std::size_t> masked;
    std::string mask;
    std::size_t stored = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        stored += static_cast<std::size_t>(fields[i].length) + 2;
        if (stored > 1900) break;
        mask += (i == 0 ? "$" : "$t$") + std::to_string(i + 1);
        masked.push_back(i);
    }

    for (int variant = 0; variant < 4; ++variant) {
        const bool fourDigitYears = variant & 1;
        const bool useMask = variant & 2;
        const std::vector<std::size_t>& shown = useMask ? masked : tabular;
        if (shown.empty()) continue;
        const char* m = useMask ? mask.c_str() : nullptr;
        const std::string a = list(afterPlain(plain), fourDigitYears, m);
        const std::string b = list(afterPlain(marked), fourDigitYears, m);
        // A line feed in a value is stored as CR LF, never left bare.
        for (std::size_t at = b.find('\n'); at != std::string::npos; at = b.find('\n', at + 1)) {
            if (at == 0 || b[at - 1] != '\r') std::abort();
        }
        // The header line and the plain record's line are the same in both;
        // the second record's line follows them.
        const std::string before = list(plain, fourDigitYears, m);
        if (a.compare(0, before.size(), before) != 0 || b.compare(0, before.size(), before) != 0) std::abort();
        const std::size_t start = before.size();
        if (a.size() < start + 2 || b.size() < start + 2) std::abort();
        const std::vector<std::string> plainCells = cells(a.substr(start, a.size() - start - 2));
        const std::vector<std::string> markedCells = cells(b.substr(start, b.size() - start - 2));
        if (plainCells.size() != shown.size() || markedCells.size() != shown.size()) std::abort();
        for (std::size_t i = 0; i < shown.size(); ++i) {
            if (shown[i] != touched && plainCells[i] != markedCells[i]) std::abort();
        }
    }
    return 0;
}

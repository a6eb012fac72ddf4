// The input is a mask and a field list (separated by the first NUL byte),
// used on a fixed table with a field of every type.
#include <fcntl.h>
#include <cstring>
#include <iterator>
#include <string>

#include "fuzz_support.h"
#include "listing/table_formatter.h"
#include "platform/text_output.h"

using namespace korvex;

namespace {

// Builds a DBF table in memory: a 32-byte header, one 32-byte descriptor per field, a CR, three
// records and an end mark. Both lengths in the header are worked out from the field array.
std::string fixedTable() {
    struct Field {
        const char* name;
        char type;
        unsigned char length;
        const char* value;
    };
    const Field fields[] = {
        {"NAME", 'C', 10, "Red pen"}, {"QTY", 'N', 4, "  12"},     {"SOLD", 'D', 8, "19880315"},
        {"PAID", 'L', 1, "T"},        {"NOTES", 'M', 10, "       1"}, {"ODD", 'X', 3, "abc"},
        {"WIDE", 'C', 255, "wide"},   {"ZERO", 'C', 0, ""},          {"LONG", 'D', 12, "198803150000"},
    };
    // Starts at 1 for the deletion flag that precedes the fields of a record; with these lengths
    // the total is 304.
    int recordLength = 1;
    for (const Field& f : fields) recordLength += f.length;
    const int headerLength = 32 + 32 * static_cast<int>(std::size(fields)) + 1;
    std::string t(32, '\0');
    t[0] = 3;
    t[4] = 3;
    // Low byte first: the header length is 32 + 32 * 9 + 1 = 321, stored as 0x41, 0x01.
    t[8] = static_cast<char>(headerLength & 0xFF);
    t[9] = static_cast<char>(headerLength >> 8);
    t[10] = static_cast<char>(recordLength & 0xFF);
    t[11] = static_cast<char>(recordLength >> 8);
    for (const Field& f : fields) {
        std::string d(32, '\0');
        d.replace(0, std::strlen(f.name), f.name);
        d[11] = f.type;
        d[16] = static_cast<char>(f.length);
        t += d;
    }
    t += '\r';
    // One flag per record, so their number must match t[4]; '*' marks the second record as
    // deleted.
    for (char flag : {' ', '*', ' '}) {
        t += flag;
        for (const Field& f : fields) {
            std::string value = f.value;
            // Pads to the declared length, so that each record takes exactly recordLength bytes;
            // ZERO adds none.
            value.resize(f.length, ' ');
            t += value;
        }
    }
    t += '\x1A';
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int sink = ::open("/dev/null", O_WRONLY);
    static const std::string table = fixedTable();
    static fuzz::MemoryFile file(reinterpret_cast<const std::uint8_t*>(table.data()), table.size());

    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string mask = input.substr(0, split);
    // Without a NUL, split + 1 would wrap to 0 and the whole input would become the field list as
    // well as the mask.
    const std::string fieldList = split == std::string::npos ? "" : input.substr(split + 1);

    TextOutput out(sink, false, true);
    // The masked listing skips deleted records and shortens years in the first pass, and does
    // neither in the second.
    for (int longYears = 0; longYears < 2; ++longYears) {
        TableFormatter masked(out, file.name(), longYears == 0, longYears == 1, false, nullptr);
        if (!masked.errorFlag()) masked.writeMasked(mask.c_str());
        TableFormatter chosen(out, file.name(), false, longYears == 1, true, fieldList.c_str());
        if (!chosen.errorFlag()) {
            chosen.writeHeader();
            chosen.writeRecords();
        }
    }
    return 0;
}

// Writes a large sample table, the same bytes on every run: Character,
// Numeric, Date and Logical fields, about one record in forty deleted. No
// Memo field, so that the peers timed beside the tool need no memo file.
// With "wide", a table of 127 short fields of every listable type instead.
//
//   korvex_make_table FILE [RECORDS [wide]]     (1,000,000 records by default)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Field {
    const char* name;
    char type;
    int length;
    int decimals;
};

constexpr Field kFields[] = {
    {"CUSTOMER", 'C', 24, 0}, {"CITY", 'C', 16, 0},  {"ORDERNO", 'N', 8, 0},
    {"QTY", 'N', 5, 0},       {"PRICE", 'N', 10, 2}, {"ORDERED", 'D', 8, 0},
    {"SHIPPED", 'D', 8, 0},   {"PAID", 'L', 1, 0},   {"REF", 'C', 10, 0},
    {"CODE", 'C', 6, 0},
};

constexpr const char* kFirst[] = {"Anna", "Bernd", "Chloe", "David", "Elif", "Frank", "Greta",
                                  "Hugo", "Ines", "Jonas", "Karin", "Lars", "Mia", "Nils"};
constexpr const char* kLast[] = {"Meyer", "Dubois", "Rossi", "Novak", "Jensen", "Garcia",
                                 "Schmidt", "Kowalski", "Larsen", "Moreau", "Fischer", "Berg"};
constexpr const char* kCities[] = {"Berlin", "Hamburg", "Lyon", "Milano", "Praha", "Aarhus",
                                   "Sevilla", "Krakow", "Bergen", "Nantes", "Graz", "Uppsala"};

// A small linear congruential generator: the same sequence everywhere.
struct Random {
    std::uint64_t state = 20261222;
    std::uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state >> 33);
    }
    std::uint32_t below(std::uint32_t n) { return next() % n; }
};

void put16(std::string& s, std::size_t at, unsigned v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& s, std::size_t at, std::uint32_t v) {
    put16(s, at, v & 0xFFFF);
    put16(s, at + 2, v >> 16);
}

// Left-aligned for text, right-aligned for numbers, cut to the field.
void cell(std::string& record, const std::string& value, int length, bool right) {
    std::string v = value.substr(0, static_cast<std::size_t>(length));
    const std::string fill(static_cast<std::size_t>(length) - v.size(), ' ');
    record += right ? fill + v : v + fill;
}

std::string date(Random& r, int fromYear, int years) {
    char text[9];
    std::snprintf(text, sizeof text, "%04d%02d%02d", fromYear + static_cast<int>(r.below(static_cast<std::uint32_t>(years))),
                  1 + static_cast<int>(r.below(12)), 1 + static_cast<int>(r.below(28)));
    return text;
}

}  // namespace

// 127 fields F1..F127 of lengths 1 to 9, Character, Numeric, Date and Logical.
int writeWide(std::FILE* out, std::uint32_t records) {
    constexpr int kCount = 127;
    char types[kCount];
    int lengths[kCount];
    int recordLength = 1;
    for (int i = 0; i < kCount; ++i) {
        types[i] = "CNDL"[i % 4];
        lengths[i] = types[i] == 'D' ? 8 : types[i] == 'L' ? 1 : 1 + (i * 7) % 9;
        recordLength += lengths[i];
    }
    const int headerLength = 32 + 32 * kCount + 1;
    std::string header(32, '\0');
    header[0] = 0x03;
    put32(header, 4, records);
    put16(header, 8, static_cast<unsigned>(headerLength));
    put16(header, 10, static_cast<unsigned>(recordLength));
    for (int i = 0; i < kCount; ++i) {
        std::string d(32, '\0');
        const std::string name = "F" + std::to_string(i + 1);
        std::memcpy(&d[0], name.data(), name.size());
        d[11] = types[i];
        d[16] = static_cast<char>(lengths[i]);
        header += d;
    }
    header += '\x0D';
    std::fwrite(header.data(), 1, header.size(), out);
    Random r;
    std::string record;
    for (std::uint32_t n = 0; n < records; ++n) {
        record.assign(1, r.below(50) == 0 ? '*' : ' ');
        for (int i = 0; i < kCount; ++i) {
            if (types[i] == 'D') {
                record += date(r, 1985, 40);
            } else if (types[i] == 'L') {
                record += r.below(2) ? 'T' : 'F';
            } else {
                for (int k = 0; k < lengths[i]; ++k) {
                    record += types[i] == 'N' ? static_cast<char>('0' + r.below(10)) : static_cast<char>('a' + r.below(26));
                }
            }
        }
        std::fwrite(record.data(), 1, record.size(), out);
    }
    std::fputc(0x1A, out);
    return std::fclose(out) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [RECORDS]\n", argv[0]);
        return 2;
    }
    const std::uint32_t records = argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1000000;
    const int fieldCount = static_cast<int>(std::size(kFields));
    int recordLength = 1;
    for (const Field& f : kFields) recordLength += f.length;
    const int headerLength = 32 + 32 * fieldCount + 1;

    std::string header(32, '\0');
    header[0] = 0x03;
    header[1] = 126;
    header[2] = 12;
    header[3] = 22;
    put32(header, 4, records);
    put16(header, 8, static_cast<unsigned>(headerLength));
    put16(header, 10, static_cast<unsigned>(recordLength));
    for (const Field& f : kFields) {
        std::string d(32, '\0');
        std::memcpy(&d[0], f.name, std::strlen(f.name));
        d[11] = f.type;
        d[16] = static_cast<char>(f.length);
        d[17] = static_cast<char>(f.decimals);
        header += d;
    }
    header += '\x0D';

    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    if (argc > 3 && std::strcmp(argv[3], "wide") == 0) return writeWide(out, records);
    std::fwrite(header.data(), 1, header.size(), out);
    Random r;
    std::string record;
    char number[32];
    for (std::uint32_t i = 0; i < records; ++i) {
        record.assign(1, r.below(40) == 0 ? '*' : ' ');
        cell(record, std::string(kFirst[r.below(std::size(kFirst))]) + " " + kLast[r.below(std::size(kLast))],
             24, false);
        cell(record, kCities[r.below(std::size(kCities))], 16, false);
        std::snprintf(number, sizeof number, "%u", 10000000 + i);
        cell(record, number, 8, true);
        std::snprintf(number, sizeof number, "%u", 1 + r.below(500));
        cell(record, number, 5, true);
        std::snprintf(number, sizeof number, "%u.%02u", r.below(5000), r.below(100));
        cell(record, number, 10, true);
        cell(record, date(r, 1985, 40), 8, false);
        cell(record, r.below(10) == 0 ? "" : date(r, 1986, 40), 8, false);
        cell(record, r.below(3) == 0 ? "F" : "T", 1, false);
        if (r.below(5) == 0) {
            std::snprintf(number, sizeof number, "%u", 1 + i / 5);
            cell(record, number, 10, true);
        } else {
            cell(record, "", 10, false);
        }
        std::snprintf(number, sizeof number, "%c%c%04u", 'A' + static_cast<int>(r.below(26)),
                      'A' + static_cast<int>(r.below(26)), r.below(10000));
        cell(record, number, 6, false);
        std::fwrite(record.data(), 1, record.size(), out);
    }
    std::fputc(0x1A, out);
    return std::fclose(out) == 0 ? 0 : 1;
}

// Writes a large sample table, the same bytes on every run: Character,
// Numeric, Date and Logical fields, about one record in forty deleted. No
// Memo field, so that the peers timed beside the tool need no memo file.
// A shape after the record count makes another table instead:
//
//   wide          127 short fields of every listable type, the names of the
//                 Numeric ones longer than their fields
//   alternate     the sample table with every second record deleted
//   length=N      records of N bytes, deletion flag included: one Logical
//                 field for 2, else Character fields of up to 255 bytes
//   fields=N      N Character fields of 8 bytes
//
// The shapes of Character fields hold letters with a blank tail of any
// length, and have about one record in forty deleted, like the sample.
//
//   korvex_make_table FILE [RECORDS [SHAPE]]     (1,000,000 records by default)
#include <algorithm>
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

// Writes the header of a table of these fields, with the date of last
// update (years since 1900, month, day) or none.
void writeHeader(std::FILE* out, std::uint32_t records, const std::vector<Field>& fields,
                 const char (&updated)[3] = {0, 0, 0}) {
    int recordLength = 1;
    for (const Field& f : fields) recordLength += f.length;
    const int headerLength = 32 + 32 * static_cast<int>(fields.size()) + 1;
    std::string header(32, '\0');
    header[0] = 0x03;
    std::memcpy(&header[1], updated, 3);
    put32(header, 4, records);
    put16(header, 8, static_cast<unsigned>(headerLength));
    put16(header, 10, static_cast<unsigned>(recordLength));
    for (const Field& f : fields) {
        std::string d(32, '\0');
        std::memcpy(&d[0], f.name, std::strlen(f.name));
        d[11] = f.type;
        d[16] = static_cast<char>(f.length);
        d[17] = static_cast<char>(f.decimals);
        header += d;
    }
    header += '\x0D';
    std::fwrite(header.data(), 1, header.size(), out);
}

}  // namespace

// Character fields of these lengths (one Logical field when lengths is
// {0}): letters, then blanks to the end of the field from a random point.
int writeCharacters(std::FILE* out, std::uint32_t records, const std::vector<int>& lengths) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < lengths.size(); ++i) names.push_back("C" + std::to_string(i + 1));
    std::vector<Field> fields;
    const bool logical = lengths.size() == 1 && lengths[0] == 0;
    if (logical) {
        fields.push_back({"L", 'L', 1, 0});
    } else {
        for (std::size_t i = 0; i < lengths.size(); ++i) fields.push_back({names[i].c_str(), 'C', lengths[i], 0});
    }
    writeHeader(out, records, fields);
    Random r;
    std::string block;
    for (std::uint32_t n = 0; n < records; ++n) {
        block += r.below(40) == 0 ? '*' : ' ';
        if (logical) {
            block += "TFYN?"[r.below(5)];
        } else {
            for (const int length : lengths) {
                const int letters = static_cast<int>(r.below(static_cast<std::uint32_t>(length) + 1));
                for (int k = 0; k < letters; ++k) block += static_cast<char>('a' + r.below(26));
                block.append(static_cast<std::size_t>(length - letters), ' ');
            }
        }
        if (block.size() >= 65536) {
            std::fwrite(block.data(), 1, block.size(), out);
            block.clear();
        }
    }
    std::fwrite(block.data(), 1, block.size(), out);
    std::fputc(0x1A, out);
    return std::fclose(out) == 0 ? 0 : 1;
}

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
        std::fprintf(stderr, "usage: %s FILE [RECORDS [wide | alternate | length=N | fields=N]]\n", argv[0]);
        return 2;
    }
    const std::uint32_t records = argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1000000;
    const std::string shape = argc > 3 ? argv[3] : "";
    std::vector<int> lengths;
    if (shape.rfind("length=", 0) == 0) {
        const int length = std::atoi(shape.c_str() + 7);
        if (length < 2 || length > 65535) {
            std::fprintf(stderr, "%s: a record length from 2 to 65535\n", argv[0]);
            return 2;
        }
        if (length == 2) lengths.push_back(0);
        for (int left = length - 1; length > 2 && left > 0; left -= 255) lengths.push_back(std::min(left, 255));
    } else if (shape.rfind("fields=", 0) == 0) {
        const int count = std::atoi(shape.c_str() + 7);
        if (count < 1 || count > 2046) {
            std::fprintf(stderr, "%s: a field count from 1 to 2046\n", argv[0]);
            return 2;
        }
        lengths.assign(static_cast<std::size_t>(count), 8);
    } else if (!shape.empty() && shape != "wide" && shape != "alternate") {
        std::fprintf(stderr, "%s: unknown shape %s\n", argv[0], shape.c_str());
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    if (shape == "wide") return writeWide(out, records);
    if (!lengths.empty()) return writeCharacters(out, records, lengths);
    writeHeader(out, records, std::vector<Field>(std::begin(kFields), std::end(kFields)), {126, 12, 22});
    const bool alternate = shape == "alternate";
    Random r;
    std::string record;
    char number[32];
    for (std::uint32_t i = 0; i < records; ++i) {
        // The draw is made either way, so that both tables hold the same values.
        const bool deleted = r.below(40) == 0;
        record.assign(1, (alternate ? i % 2 == 1 : deleted) ? '*' : ' ');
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

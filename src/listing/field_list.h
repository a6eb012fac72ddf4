#pragma once

// The field list of /f: the numbers it names, in its order, and how a token of
// it reads.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvex {

// A bounded list of field numbers with a read cursor. No entry is 0: next()
// answers 0 once the list is exhausted.
class FieldList {
public:
    explicit FieldList(std::size_t capacity = 0);

    // Drops the number when the list is full.
    void append(std::int16_t number);
    void reset() { cursor = 0; }
    std::int16_t next() { return cursor < count ? numbers[cursor++] : 0; }
    std::size_t size() const { return count; }

private:
    std::vector<std::int16_t> numbers;
    std::size_t count = 0;
    std::size_t cursor = 0;
};

// Reads the run of decimal digits at text, reduced modulo 65536 into a signed
// 16-bit number, and moves text past it. No digits give 0.
std::int16_t readDigitRun(const char*& text);

// A token of a field list: leading white space, one optional sign, then
// decimal digits up to the first other character.
std::int16_t parseFieldToken(const char* token);

}  // namespace korvex

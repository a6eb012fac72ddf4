// The field list of /f: the numbers it names, in its order.

#include "listing/field_list.h"

namespace korvex {

// Allocates every slot up front; append() fills them and never grows the vector.
FieldList::FieldList(std::size_t capacity) : numbers(capacity) {}

void FieldList::append(std::int16_t number) {
    if (count < numbers.size()) numbers[count++] = number;
}

std::int16_t readDigitRun(const char*& text) {
    std::uint32_t value = 0;
    while (*text >= '0' && *text <= '9') {
        // Reducing at each digit keeps the product within 32 bits however long the run is: 70000
        // gives 4464.
        value = (value * 10 + static_cast<std::uint32_t>(*text - '0')) & 0xFFFFu;
        ++text;
    }
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

std::int16_t parseFieldToken(const char* token) {
    while (*token == ' ' || (*token >= '\t' && *token <= '\r')) ++token;
    bool negative = false;
    // Only one sign is consumed, so "--5" meets no digit and gives 0.
    if (*token == '+' || *token == '-') negative = *token++ == '-';
    std::uint16_t value = static_cast<std::uint16_t>(readDigitRun(token));
    // Negates modulo 65536: "-40000" gives 25536.
    if (negative) value = static_cast<std::uint16_t>(0u - value);
    return static_cast<std::int16_t>(value);
}

}  // namespace korvex

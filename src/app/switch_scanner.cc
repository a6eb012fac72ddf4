// The switch scanner: letters, grouped letters, arguments in the same or the
// next word, and the end marker.

#include "app/switch_scanner.h"

#include <cstring>

namespace korvex {

int SwitchScanner::position = 1;

SwitchScanner::SwitchScanner(int count, char** words, const char* switchSpec)
    : spec(switchSpec), argCount(count), argVector(words) {}

int SwitchScanner::next() {
    // The end is tested only at the start of a word; in the middle of a group such as "/ds" the
    // word is already known to hold switches.
    if (position == 1) {
        if (index >= argCount) return kEnd;
        const char* word = argVector[index];
        if (word[0] != '/' || word[1] == '\0') return kEnd;
        if (std::strcmp(word, "//") == 0) {
            ++index;
            return kEnd;
        }
    }

    const char* word = argVector[index];
    const char c = word[position];
    // A ':' in spec is only a marker, so it must not be found as a letter.
    const char* inSpec = c == ':' ? nullptr : std::strchr(spec, c);
    if (inSpec == nullptr) {
        ++position;
        if (word[position] == '\0') {
            ++index;
            position = 1;
        }
        return kUnknown;
    }

    // "/f2,5,7" yields "2,5,7" from the same word, and "/df 2" yields d, then f with the next
    // word. Either way index moves past the argument and position returns to 1.
    if (inSpec[1] == ':') {
        if (word[position + 1] != '\0') {
            argument = word + position + 1;
            ++index;
        } else {
            ++index;
            if (index >= argCount) {
                position = 1;
                return kUnknown;
            }
            argument = argVector[index];
            ++index;
        }
        position = 1;
        return c;
    }

    ++position;
    if (word[position] == '\0') {
        position = 1;
        ++index;
    }
    argument = nullptr;
    return c;
}

}  // namespace korvex

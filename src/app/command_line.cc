// The command line read: each switch handled as the scanner returns it, then
// the file names settled.

#include "app/command_line.h"

namespace korvex {

namespace {

// Takes a name with its default extension, when it fits.
bool takeName(char* target, const char* word, const char* extension) {
    // Equality is refused too, because the terminator needs a byte: 75 characters plus ".dbf" make
    // 79 and fit, 76 make 80 and do not.
    if (lengthWithExtension(word, extension) >= kNameCapacity) return false;
    addDefaultExtension(target, word, extension);
    return true;
}

}  // namespace

CommandLine::Outcome CommandLine::read(SwitchScanner& scanner) {
    for (int c = scanner.next(); c != SwitchScanner::kEnd; c = scanner.next()) {
        switch (c) {
            case 'd': settings.skipDeleted = true; break;
            case 'f':
            case 'm':
                // The later of /f and /m chooses the listing.
                settings.useFieldList = c == 'f';
                settings.useMask = c == 'm';
                (c == 'f' ? settings.fieldListText : settings.maskText) = scanner.argument;
                break;
            case 'h': return {Action::Help, nullptr, nullptr};
            case 'l': settings.fourDigitYears = true; break;
            case 's': settings.showStructure = true; break;
            default: return {Action::Fail, "unknown switch.", nullptr};
        }
    }

    const int index = scanner.index;
    if (index >= scanner.argCount) {
        return {Action::Fail, "missing file name (use /h to see the help).", nullptr};
    }
    const char* input = scanner.argVector[index];
    if (!takeName(inputName, input, kInputExtension)) return {Action::Fail, "file name too long", input};
    if (index + 1 < scanner.argCount) {
        const char* output = scanner.argVector[index + 1];
        if (!takeName(outputName, output, kOutputExtension)) {
            return {Action::Fail, "file name too long", output};
        }
        hasOutputName = true;
        hasFurtherNames = index + 2 < scanner.argCount;
    }
    return {Action::List, nullptr, nullptr};
}

}  // namespace korvex

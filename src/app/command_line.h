#pragma once

// The command line read: the settings the switches ask for, and the input
// and output names with their default extensions.

#include "app/file_names.h"
#include "app/switch_scanner.h"

namespace korvex {

// What the switches ask for. The texts point into the argument vector.
struct Settings {
    bool skipDeleted = false;
    bool useFieldList = false;  // /f given, and no /m after it
    bool fourDigitYears = false;
    bool useMask = false;       // /m given, and no /f after it
    bool showStructure = false;
    const char* fieldListText = nullptr;
    const char* maskText = nullptr;
};

// The command line read: the settings and the file names with their default
// extensions. Reading writes nothing and never ends the program; the caller
// acts on the outcome.
struct CommandLine {
    enum class Action { List, Help, Fail };

    struct Outcome {
        Action action;
        const char* message;  // Fail: the diagnostic
        const char* detail;   // Fail: its further text, or null
    };

    static constexpr const char* kSwitchSpec = "df:hlm:s";
    static constexpr const char* kInputExtension = ".dbf";
    static constexpr const char* kOutputExtension = ".txt";

    // Handles each switch as the scanner returns it; /h stops the reading
    // where it stands. Then settles the input name and the output name.
    Outcome read(SwitchScanner& scanner);

    Settings settings;
    char inputName[kNameCapacity] = {};
    char outputName[kNameCapacity] = {};
    bool hasOutputName = false;
    bool hasFurtherNames = false;  // words after the output name, ignored
};

}  // namespace korvex

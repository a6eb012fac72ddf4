#pragma once

// The base of a command-line program: its switch scanner and its one
// operation, run.

#include <cstdint>

#include "app/switch_scanner.h"

namespace korvex {

// A command-line program: owns the switch scanner over its argument vector.
// The scanner is held in the object itself, so that making it allocates
// nothing: it exists before the out-of-memory handler does.
class CommandLineApp {
public:
    CommandLineApp(const CommandLineApp&) = delete;
    CommandLineApp& operator=(const CommandLineApp&) = delete;

    // Carries out the program's work; returns the exit code.
    virtual std::int16_t run() = 0;

protected:
    CommandLineApp(int argCount, char** argVector, const char* spec)
        : scanner(argCount, argVector, spec) {}
    ~CommandLineApp() = default;

    SwitchScanner scanner;
};

}  // namespace korvex

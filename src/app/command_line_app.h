#pragma once

#include <cstdint>
#include <memory>

#include "app/switch_scanner.h"

namespace korvex {

// A command-line program: owns the switch scanner over its argument vector.
class CommandLineApp {
public:
    CommandLineApp(const CommandLineApp&) = delete;
    CommandLineApp& operator=(const CommandLineApp&) = delete;

    // Carries out the program's work; returns the exit code.
    virtual std::int16_t run() = 0;

protected:
    CommandLineApp(int argCount, char** argVector, const char* spec)
        : scanner(std::make_unique<SwitchScanner>(argCount, argVector, spec)) {}
    ~CommandLineApp() = default;

    std::unique_ptr<SwitchScanner> scanner;
};

}  // namespace korvex

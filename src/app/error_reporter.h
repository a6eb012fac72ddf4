#pragma once

// The diagnostics: the one line on the error stream that reports a failure,
// and the out-of-memory handler.

#include <initializer_list>

namespace korvex {

// The program's one way to report a failure: the output finished, a single
// line on the error stream that begins with the program's name, then exit
// code 1.
class ErrorReporter {
public:
    // Installs outOfMemory as the allocator's handler, then takes the program
    // name from the program's path (which may be null).
    explicit ErrorReporter(const char* programPath);

    // Writes "<name> error: <message> <text> ... " and a newline, and ends the
    // program with exit code 1.
    [[noreturn]] void error(const char* message, std::initializer_list<const char*> texts = {}) const;

    const char* name() const { return programName; }

private:
    char programName[9];
};

// Takes the name part of a program's path: the last component, without its
// extension, at most 8 characters, in lower case. Requires: name holds 9 bytes.
void makeProgramName(char* name, const char* programPath);

// Finishes the output, writes "Fatal error: not enough memory." and ends the
// program with exit code 1.
[[noreturn]] void outOfMemory();

}  // namespace korvex

#pragma once

// The converter application: the command line read, the output opened, and
// the chosen listing run.

#include <cstdint>
#include <memory>

#include "app/command_line_app.h"
#include "app/error_reporter.h"
#include "app/command_line.h"
#include "platform/text_output.h"

namespace korvex {

// The converter: its constructor writes the banner, reads the switches,
// settles the file names and opens the output; run() writes the chosen
// listing and finishes the output. Every failure is reported through the
// reporter, which ends the program, so neither returns an error; main() ends
// the run through endRun().
class ConverterApp : public CommandLineApp {
public:
    ConverterApp(int argCount, char** argVector);

    std::int16_t run() override;

private:
    void writeBanner();
    [[noreturn]] void writeHelp();
    void openOutput();
    // Reports a failed write to the output, if any, and ends the program.
    void finishOutput();
    [[noreturn]] void reportWriteFailure() const;

    ErrorReporter reporter;
    CommandLine commandLine;  // the settings and the two file names
    TextOutput* output = nullptr;
    std::unique_ptr<TextOutput> ownedOutput;  // the output file's stream, if any
};

}  // namespace korvex

#pragma once

#include <cstdint>
#include <memory>

#include "app/command_line_app.h"
#include "app/error_reporter.h"
#include "app/file_names.h"
#include "platform/text_output.h"

namespace korvex {

// The converter: its constructor writes the banner, reads the switches,
// settles the file names and opens the output; run() writes the chosen
// listing. Every failure is reported through the reporter, which ends the
// program, so neither returns an error.
class ConverterApp : public CommandLineApp {
public:
    ConverterApp(int argCount, char** argVector);
    ~ConverterApp();

    std::int16_t run() override;

    static constexpr const char* kSwitchSpec = "df:hlm:s";

private:
    void writeBanner();
    [[noreturn]] void writeHelp();
    void settleFileNames();
    void openOutput();
    // Refuses a name that cannot hold its default extension.
    void takeName(char* target, const char* word, const char* extension);
    void finishOutput();
    static void reportWriteFailure(void* self);

    ErrorReporter reporter;
    const char* inputExtension = ".dbf";
    const char* outputExtension = ".txt";

    // The settings.
    bool skipDeleted = false;
    bool useFieldList = false;
    bool fourDigitYears = false;
    bool useMask = false;
    bool showStructure = false;
    const char* fieldListText = nullptr;
    const char* maskText = nullptr;

    char inputName[kNameCapacity] = {};
    char outputName[kNameCapacity] = {};
    TextOutput* output = nullptr;
    std::unique_ptr<TextOutput> ownedOutput;  // the output file's stream, if any
};

}  // namespace korvex

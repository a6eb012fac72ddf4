// The diagnostics: the program's name, the one line of an error, and the
// out-of-memory handler.

#include "app/error_reporter.h"

#include <cstring>
#include <new>

#include "app/file_names.h"
#include "app/run_end.h"
#include "platform/text_output.h"

namespace korvex {

namespace {

void handleOutOfMemory() { outOfMemory(); }

}  // namespace

void makeProgramName(char* name, const char* programPath) {
    name[0] = '\0';
    if (programPath == nullptr) return;
    const char* component = lastComponent(programPath);
    const char* dot = std::strrchr(component, '.');
    std::size_t length = dot != nullptr ? static_cast<std::size_t>(dot - component) : std::strlen(component);
    if (length > 8) length = 8;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = component[i];
        name[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    name[length] = '\0';
}

ErrorReporter::ErrorReporter(const char* programPath) {
    std::set_new_handler(handleOutOfMemory);
    // The error stream is made now, so that reporting later allocates nothing.
    standardError();
    makeProgramName(programName, programPath);
}

void ErrorReporter::error(const char* message, std::initializer_list<const char*> texts) const {
    // The listing's bytes are out before the line.
    finishRunOutput();
    TextOutput& err = standardError();
    err.writeText(programName);
    err.writeText(" error: ");
    err.writeText(message);
    err.put(' ');
    for (const char* text : texts) {
        err.writeText(text);
        err.put(' ');
    }
    err.put('\n');
    endRun(1);
}

void outOfMemory() {
    // Finishing allocates nothing; where an allocation fails while it runs,
    // it is not tried again.
    finishRunOutput();
    standardError().writeText("Fatal error: not enough memory.\n");
    endRun(1);
}

}  // namespace korvex

// The input is a command line: words separated by NUL bytes, read through the
// switch scanner and the name rules.
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"

using namespace korvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words = {"korvex"};
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    // Each process starts its one scanner at the start of a word.
    SwitchScanner::position = 1;
    SwitchScanner scanner(static_cast<int>(words.size()), argv.data(), CommandLine::kSwitchSpec);
    CommandLine commandLine;
    const CommandLine::Outcome outcome = commandLine.read(scanner);

    const Settings& s = commandLine.settings;
    if (s.useFieldList && s.useMask) __builtin_trap();
    if (scanner.index < 1 || scanner.index > scanner.argCount) __builtin_trap();
    if (outcome.action == CommandLine::Action::List) {
        if (std::strlen(commandLine.inputName) > 79 || std::strlen(commandLine.outputName) > 79) __builtin_trap();
        if (s.useMask && s.maskText == nullptr) __builtin_trap();
        if (s.useFieldList && s.fieldListText == nullptr) __builtin_trap();
    }
    return 0;
}

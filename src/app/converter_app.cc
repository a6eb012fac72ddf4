// The converter application: the banner, the help text, the output opened
// and the chosen listing run, and a failed write to the output reported.

#include "app/converter_app.h"

#include <cstring>
#include <unistd.h>

#include "app/output_guard.h"
#include "app/run_end.h"
#include "listing/structure_listing.h"
#include "listing/table_formatter.h"

namespace korvex {

namespace {

constexpr const char kBanner[] = "KORVEX  Version " KORVEX_VERSION "\n";

constexpr const char kHelpText[] =
    "Syntax: KORVEX [switches] dbffile[.dbf] [txtfile[.txt]]\n"
    "Switches:\n"
    "  /d\t\tSkip deleted records\n"
    "  /f fieldlist\tProcess only fields specified in the fieldlist\n"
    "\t\t(for example, /f2,5,7 displays only the 2th, 5th and 7th field)\n"
    "  /l\t\tUse the four digits format to display years\n"
    "  /m mask\tDisplay records using a given mask (see README for details)\n"
    "  /s\t\tDisplay file structure\n"
    "\n"
    "Inside the mask the following macros can be used:\n"
    "  $<number> contents of the <number>-th field\n"
    "  $$        the '$' character\n"
    "  $q        the '\"' character\n"
    "  $p        the '%' character\n"
    "  $t        the TAB character\n"
    "  $+        the value of the autoincrementing counter\n";

constexpr const char kInputError[] = "an error occurred processing the input file";
constexpr const char kOutputError[] = "cannot write on the output file";

}  // namespace

ConverterApp::ConverterApp(int argCount, char** argVector)
    : CommandLineApp(argCount, argVector, CommandLine::kSwitchSpec),
      reporter(argCount > 0 ? argVector[0] : nullptr) {
    writeBanner();

    const CommandLine::Outcome outcome = commandLine.read(scanner);
    switch (outcome.action) {
        case CommandLine::Action::Help: writeHelp();
        case CommandLine::Action::Fail:
            if (outcome.detail != nullptr) reporter.error(outcome.message, {outcome.detail});
            reporter.error(outcome.message);
        case CommandLine::Action::List: break;
    }
    if (commandLine.hasOutputName) {
        openOutput();
    } else if (sameFile(STDOUT_FILENO, commandLine.inputName)) {
        // The listing would read its own lines back as records (>>), or
        // write over the table (1<>).
        reporter.error(kOutputError);
    } else {
        output = &standardOutput();
    }
}

void ConverterApp::writeBanner() { standardError().writeText(kBanner); }

void ConverterApp::writeHelp() {
    TextOutput& out = standardOutput();
    out.write(kHelpText, sizeof kHelpText - 1);
    if (!finishRunOutput()) reportWriteFailure();
    endRun(0);
}

void ConverterApp::openOutput() {
    const char* outputName = commandLine.outputName;
    // Creating the output empties it: on the table itself that would destroy
    // the data before it is read, on any other table a listing would take
    // its place (korvex *.dbf names a second table as the output). Names
    // after the output's are a glob's too many (korvex world.*): there an
    // existing file is refused whatever it holds.
    if (sameFile(commandLine.inputName, outputName) || holdsTable(outputName) ||
        (commandLine.hasFurtherNames && existsAsFile(outputName))) {
        reporter.error(kOutputError, {outputName});
    }
    ownedOutput = TextOutput::createFile(outputName);
    output = ownedOutput.get();
    setRunOutput(output);
    if (output->isFailed()) reporter.error(kOutputError, {outputName});
}

void ConverterApp::reportWriteFailure() const {
    if (ownedOutput != nullptr) reporter.error(kOutputError, {commandLine.outputName});
    reporter.error(kOutputError);
}

void ConverterApp::finishOutput() {
    // The listings stop at the first failed write; whether every byte
    // reached the output is known once it is finished.
    if (!finishRunOutput()) reportWriteFailure();
}

std::int16_t ConverterApp::run() {
    const Settings& s = commandLine.settings;
    const char* inputName = commandLine.inputName;
    if (s.showStructure) {
        if (!writeStructure(*output, inputName)) reporter.error(kInputError, {inputName});
    } else {
        TableFormatter formatter(*output, inputName, s.skipDeleted, s.fourDigitYears,
                                 s.useFieldList, s.fieldListText);
        if (formatter.errorFlag()) reporter.error(kInputError, {inputName});
        if (s.useMask) {
            formatter.writeMasked(s.maskText);
        } else {
            formatter.writeHeader();
            formatter.writeRecords();
        }
    }
    finishOutput();
    return 0;
}

}  // namespace korvex

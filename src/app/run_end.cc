// The one way out of a run: the output finished, then the process ended.

#include "app/run_end.h"

#include <cstdlib>

#include "platform/text_output.h"

namespace korvex {

namespace {

TextOutput* runOutput = nullptr;
enum class Finish { NotYet, Running, Done };
Finish state = Finish::NotYet;
bool finishedWhole = false;

}  // namespace

void setRunOutput(TextOutput* output) { runOutput = output; }

bool finishRunOutput() {
    if (state == Finish::Running) return false;
    if (state == Finish::Done) return finishedWhole;
    state = Finish::Running;
    bool whole = runOutput == nullptr || runOutput->close();
    whole = standardOutput().close() && whole;
    finishedWhole = whole;
    state = Finish::Done;
    return whole;
}

void endRun(int exitCode) {
    finishRunOutput();
    std::exit(exitCode);
}

}  // namespace korvex

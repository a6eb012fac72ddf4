#pragma once

// The one way out of a run: what ends the program after a listing, the help
// text, an error or a failed allocation.

namespace korvex {

class TextOutput;

// The stream that the run's listing goes to, when it is not standard output;
// the caller keeps it alive until the run ends.
void setRunOutput(TextOutput* output);

// Finishes the run's output and standard output: flushes each, waits for its
// writer thread and closes the output file. False if a byte was lost. Allocates nothing; called again, or
// from within itself (a failed allocation while it runs), it does nothing
// more and answers false for the second.
bool finishRunOutput();

// Finishes the output, then ends the process with the exit code.
[[noreturn]] void endRun(int exitCode);

}  // namespace korvex

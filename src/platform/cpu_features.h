#pragma once

// What the processor offers the byte scans and the line plans, asked once.

namespace korvex::cpu {

// Each answers the same for the whole run; false where the build targets
// another kind of processor.
bool hasSsse3();
bool hasAvx2();

}  // namespace korvex::cpu

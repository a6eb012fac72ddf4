#pragma once

// What the processor offers the byte scans and the line plans: one answer,
// asked once, that every vector path is chosen by.

namespace korvex::cpu {

// The vector instructions a path uses; each level holds those before it.
enum class Vectors : unsigned char { None, Sse2, Ssse3, Avx2 };

// The widest level this processor runs, the same for the whole run; None
// where the build targets another kind of processor.
Vectors widest();

// Whether this processor runs a path that uses level.
inline bool runs(Vectors level) { return level <= widest(); }

}  // namespace korvex::cpu

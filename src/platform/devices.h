#pragma once

// The speed devices, each of which a build can leave out (the benchmark
// times the program without each): none changes a byte of any output. The
// build defines KORVEX_WITHOUT_<DEVICE> as 1 for each device it leaves out
// (-DKORVEX_WITHOUT=device) and as 0 for the others.

namespace korvex::devices {

// A thread of the output stream's own that writes its blocks.
inline constexpr bool kWriterThread = KORVEX_WITHOUT_WRITER_THREAD == 0;
// A pipe's buffer widened to two output blocks.
inline constexpr bool kPipeBuffer = KORVEX_WITHOUT_PIPE_BUFFER == 0;
// The byte scans in SSE2 and AVX2 where the processor has them.
inline constexpr bool kVectorScans = KORVEX_WITHOUT_VECTOR_SCANS == 0;
// Record lines replayed from a plan learnt once, in 16-byte pieces.
inline constexpr bool kLinePlan = KORVEX_WITHOUT_LINE_PLAN == 0;

}  // namespace korvex::devices

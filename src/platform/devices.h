#pragma once

// The speed devices, each of which a build can leave out (the benchmark
// times the program without each): none changes a byte of any output.

namespace korvex::devices {

#if defined(KORVEX_WITHOUT_WRITER_THREAD)
inline constexpr bool kWriterThread = false;
#else
// A thread of the output stream's own that writes its blocks.
inline constexpr bool kWriterThread = true;
#endif

#if defined(KORVEX_WITHOUT_PIPE_BUFFER)
inline constexpr bool kPipeBuffer = false;
#else
// A pipe's buffer widened to two output blocks.
inline constexpr bool kPipeBuffer = true;
#endif

#if defined(KORVEX_WITHOUT_VECTOR_SCANS)
inline constexpr bool kVectorScans = false;
#else
// The byte scans in SSE2 and AVX2 where the processor has them.
inline constexpr bool kVectorScans = true;
#endif

#if defined(KORVEX_WITHOUT_LINE_PLAN)
inline constexpr bool kLinePlan = false;
#else
// Record lines replayed from a plan learnt once, in 16-byte pieces.
inline constexpr bool kLinePlan = true;
#endif

#if defined(KORVEX_WITHOUT_SPACE_AHEAD)
inline constexpr bool kSpaceAhead = false;
#else
// An output file's disk space allocated ahead of its writes, within a bound.
inline constexpr bool kSpaceAhead = true;
#endif

}  // namespace korvex::devices

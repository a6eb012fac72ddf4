// What the processor offers the byte scans and the line plans, asked once.

#include "platform/cpu_features.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
// The C library asked the processor at start-up, before main, and knows
// which features the system lets a program use; asking it costs no CPUID
// instruction, each of which traps to the hypervisor in a virtual machine.
// The header is C's: its answers are _Bool, which only GCC and Clang's GNU
// mode know in C++.
#if !defined(_Bool)
#define _Bool bool
#define KORVEX_BOOL_FOR_LIBC 1
#endif
#include <sys/platform/x86.h>
#if defined(KORVEX_BOOL_FOR_LIBC)
#undef _Bool
#undef KORVEX_BOOL_FOR_LIBC
#endif
#define KORVEX_CPU_FROM_LIBC 1
#endif
#endif

namespace korvex::cpu {

namespace {

Vectors ask() {
#if defined(KORVEX_CPU_FROM_LIBC)
    if (CPU_FEATURE_ACTIVE(AVX2)) return Vectors::Avx2;
    if (CPU_FEATURE_ACTIVE(SSSE3)) return Vectors::Ssse3;
    if (CPU_FEATURE_ACTIVE(SSE2)) return Vectors::Sse2;
#elif defined(__x86_64__) || defined(__i386__)
    // Without the C library's answer, the compiler's: its run-time library
    // asks the processor itself.
    if (__builtin_cpu_supports("avx2")) return Vectors::Avx2;
    if (__builtin_cpu_supports("ssse3")) return Vectors::Ssse3;
    if (__builtin_cpu_supports("sse2")) return Vectors::Sse2;
#endif
    return Vectors::None;
}

}  // namespace

Vectors widest() {
    static const Vectors answer = ask();
    return answer;
}

}  // namespace korvex::cpu

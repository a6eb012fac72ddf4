// What the processor offers the byte scans and the line plans, asked once.

#include "platform/cpu_features.h"

namespace korvex::cpu {

namespace {

Vectors ask() {
#if defined(__x86_64__) || defined(__i386__)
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

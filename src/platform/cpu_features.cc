// What the processor offers the byte scans and the line plans, asked once.

#include "platform/cpu_features.h"

namespace korvex::cpu {

#if defined(__x86_64__) || defined(__i386__)
bool hasSsse3() {
    static const bool answer = __builtin_cpu_supports("ssse3");
    return answer;
}

bool hasAvx2() {
    static const bool answer = __builtin_cpu_supports("avx2");
    return answer;
}
#else
bool hasSsse3() { return false; }
bool hasAvx2() { return false; }
#endif

}  // namespace korvex::cpu

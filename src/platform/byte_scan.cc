// The vector versions of the byte scans, and the choice of the widest one
// the processor runs.

#include "platform/byte_scan.h"

#include "platform/cpu_features.h"
#include "platform/devices.h"

namespace korvex::scan {

#if defined(KORVEX_X86_VECTORS)
// Each compiled for its instructions, which it takes in whole (flatten).
__attribute__((target("sse2"), flatten)) const unsigned char* findAnySse2(const unsigned char* from,
                                                                        const unsigned char* end, Sought sought) {
    return findAnyOver<Vector16>(from, end, sought);
}
__attribute__((target("sse2"), flatten)) bool holdsSse2(const char* text, std::size_t length, char byte) {
    return holdsOver<Vector16>(text, length, byte);
}
__attribute__((target("avx2"), flatten)) const unsigned char* findAnyAvx2(const unsigned char* from,
                                                                        const unsigned char* end, Sought sought) {
    return findAnyOver<Vector32>(from, end, sought);
}
#endif

FindAny chooseFindAny() {
    if (!devices::kVectorScans) return findAnyPortable;
#if defined(KORVEX_X86_VECTORS)
    if (cpu::runs(cpu::Vectors::Avx2)) return findAnyAvx2;
    if (cpu::runs(cpu::Vectors::Sse2)) return findAnySse2;
#endif
    return findAnyPortable;
}

Holds chooseHolds() {
    if (!devices::kVectorScans) return holdsPortable;
#if defined(KORVEX_X86_VECTORS)
    if (cpu::runs(cpu::Vectors::Sse2)) return holdsSse2;
#endif
    return holdsPortable;
}

}  // namespace korvex::scan

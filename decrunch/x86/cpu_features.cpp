// SSE2 and SSSE3 from CPUID leaf 1; AVX2 from leaf 7 when the system also
// saves the 256-bit registers (OSXSAVE, and XCR0 holding the SSE and AVX
// state).
#include "decrunch/x86/cpu_features.h"

#include "decrunch/config.h"

#if VORMEX_X86_VECTORS
#include <cpuid.h>
#endif

namespace vormex {

X86Features detectX86Features() {
    X86Features features{false, false, false};
#if VORMEX_X86_VECTORS
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return features;
    features.sse2 = (edx & bit_SSE2) != 0;
    features.ssse3 = features.sse2 && (ecx & bit_SSSE3) != 0;
    if (!features.ssse3 || (ecx & bit_OSXSAVE) == 0) return features;
    unsigned xcr0Low = 0;
    unsigned xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 6) != 6) return features;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return features;
    features.avx2 = (ebx & bit_AVX2) != 0;
#endif
    return features;
}

}  // namespace vormex

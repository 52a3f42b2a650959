// What the x86 processor, and the system for its registers, let the
// decoder use.
#ifndef VORMEX_DECRUNCH_X86_CPU_FEATURES_H
#define VORMEX_DECRUNCH_X86_CPU_FEATURES_H

namespace vormex {

struct X86Features {
    bool sse2;
    bool ssse3;
    bool avx2;  // also the system saves the 256-bit registers
};

// Asks CPUID (and XGETBV for the registers' saving); all false elsewhere.
X86Features detectX86Features();

}  // namespace vormex

#endif

// The bulk of a long literal run, moved straight from the stream by a vector
// kernel (decrunch/x86/).
//
// Within a run every literal byte starts at the same bit offset `o` (0 to 7)
// of the stream's bytes, so literal k is the byte at `a` - k shifted down by
// o with the low bits of the byte below it, bits reversed; it goes to
// out - 1 - k. `a` is the byte that holds the reader's next bit. A kernel
// moves `steps` times 2^stepShift literals; its loads stay within
// [a - 2^stepShift * steps, a], its stores within [out - 2^stepShift * steps,
// out). The caller bounds `steps` by both ends. The step is a power of two so
// that the caller divides by shifting.
#ifndef VORMEX_DECRUNCH_LITERAL_RUNS_H
#define VORMEX_DECRUNCH_LITERAL_RUNS_H

#include <cstdint>

namespace vormex {

struct LiteralRunKernel {
    void (*store)(const unsigned char* a, unsigned char* out, unsigned o, uint32_t steps);
    unsigned stepShift;
};

}  // namespace vormex

#endif

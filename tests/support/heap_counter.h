// Heap accounting for the benchmark and the cruncher's memory test: the
// bytes that the program holds on the heap right now and the most it has
// held since the last reset, so that the peak of a single call can be read
// off around it. Linked as the object library vxheapcounter
// (tests/CMakeLists.txt), which brings the MinGW link's wrapping with it.
//
// With glibc the executable that links it replaces malloc and its relatives
// (forwarding to the C library's own allocator), so every allocation of the
// process is counted, the C library's own stream buffers included. With
// MinGW the link wraps malloc, calloc, realloc and free, so allocations made
// by the program's code and its static libraries are counted, while those the
// C runtime DLL makes for itself (its stream buffers) are not. Elsewhere
// nothing is counted.
#ifndef VORMEX_TESTS_SUPPORT_HEAP_COUNTER_H
#define VORMEX_TESTS_SUPPORT_HEAP_COUNTER_H

#include <cstdint>

namespace vxtest {

struct HeapCounts {
    int64_t liveBytes;    // usable bytes of the blocks held now
    int64_t peakBytes;    // the most held since the last heapResetPeak
    int64_t allocations;  // successful allocations since the program started
};

// What this build counts: "process", "program" or "none" (see above).
const char* heapCountingScope();

HeapCounts heapCounts();

// Starts a new peak from what is held now.
void heapResetPeak();

}  // namespace vxtest

#endif

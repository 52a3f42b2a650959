// Test-only exhaustive search for the smallest PP20 stream: every distance
// within each class's window, every length, each state of the token order
// written out. Slow on purpose (every earlier position with the same first
// two bytes, times the length, per position); the cruncher's optimal parse
// is compared with it.
#ifndef VORMEX_TESTS_SUPPORT_OPTIMAL_REFERENCE_H
#define VORMEX_TESTS_SUPPORT_OPTIMAL_REFERENCE_H

#include <cstddef>
#include <cstdint>

namespace pptest {

// The fewest bits a stream that decrunches to `data` can have with the
// offset widths `widths` (all of them below 32), counted without skip bits
// and without padding. 0 for no data.
uint64_t optimalStreamBits(const uint8_t* data, std::size_t size, const unsigned char widths[4]);

}  // namespace pptest

#endif

// Token costs in bits, from the format's field widths. The parses weigh
// tokens with these and the writer spends exactly these, so a parse's bit
// count is the stream's length.
#ifndef VORMEX_CRUNCH_COSTS_H
#define VORMEX_CRUNCH_COSTS_H

#include <cstdint>

#include "decrunch/format.h"

namespace vormex {

// The five windows a table gives: for each match class the largest distance
// (offset field + 1) it can reach.
struct Windows {
    uint32_t length2;    // selector 0
    uint32_t length3;    // selector 1
    uint32_t length4;    // selector 2
    uint32_t longShort;  // selector 3, choice 0: the 7-bit offset
    uint32_t longWide;   // selector 3, choice 1
};

// The widest offset of the five tables: the smallest table's long one.
inline constexpr uint32_t kMaxWidth = format::kBest.widths[format::kLongSelector];
inline constexpr uint32_t kMaxWindow = uint32_t{1} << kMaxWidth;

inline Windows windowsOf(const format::WidthTable& table) {
    return {uint32_t{1} << table.widths[0], uint32_t{1} << table.widths[1],
            uint32_t{1} << table.widths[2], uint32_t{1} << format::kShortOffsetBits,
            uint32_t{1} << table.widths[3]};
}

// The number of count groups that code `rest`: groups of all ones
// (groupMax) while the rest is at least that, then the last one.
inline constexpr uint64_t groupCount(uint64_t rest, unsigned groupMax) {
    return rest / groupMax + 1;
}

// A literal run of n >= 1 bytes, its flag included.
inline constexpr uint64_t runBits(uint64_t n) {
    return format::kFlagBits + format::kRunGroupBits * groupCount(n - 1, format::kRunGroupMax) +
           uint64_t{format::kLiteralBits} * n;
}

// A match without its flag. Lengths 2 to 4 take the offset width of their
// selector; longer ones the choice bit, the 7-bit or the wide offset and the
// length groups.
inline constexpr uint32_t shortMatchBits(const format::WidthTable& table, uint32_t length) {
    return format::kSelectorBits + table.widths[length - format::kShortestMatch];
}
inline constexpr uint64_t longLengthBits(uint64_t length) {
    return uint64_t{format::kLengthGroupBits} *
           groupCount(length - format::kShortestLongMatch, format::kLengthGroupMax);
}
inline constexpr uint32_t longMatchBaseBits(const format::WidthTable& table, bool wide) {
    return format::kSelectorBits + format::kChoiceBits +
           (wide ? table.widths[format::kLongSelector] : format::kShortOffsetBits);
}

}  // namespace vormex

#endif

// The windows of the match classes; the token costs themselves are in
// decrunch/token_costs.h, which the parses weigh tokens with and the writer
// spends exactly, so a parse's bit count is the stream's length.
#ifndef VORMEX_CRUNCH_COSTS_H
#define VORMEX_CRUNCH_COSTS_H

#include <cstdint>

#include "decrunch/format.h"
#include "decrunch/token_costs.h"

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

}  // namespace vormex

#endif

// The windows of the match classes: how far back each class of match
// reaches under a table, how far the finders search, and which of a long
// match's two offsets a distance takes. What each token costs is in
// decrunch/token_costs.h; the parses' states and their constants over those
// costs are in crunch/parse_states.h.
#ifndef VORMEX_CRUNCH_WINDOWS_H
#define VORMEX_CRUNCH_WINDOWS_H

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

// The widest offset a table may have: 16 bits keep every offset within the
// decoder's fast loop and the finders' 16-bit offset fields.
inline constexpr uint32_t kMaxWidth = 16;
// The farthest distance a 16-bit offset field reaches: the exact level's
// windows (the tree finder gives plain distances, TreeMatches).
inline constexpr uint32_t kWidestWindow = uint32_t{1} << kMaxWidth;
// The farthest distance the other levels use. Their finders store a
// distance less one in 16 bits with 0xFFFF as the mark of no match
// (PositionMatches, level 1's candidates), so there the one farthest
// distance of a width-16 class is left unused (the stream stays valid for
// every decoder, a few bytes longer than the optimum).
inline constexpr uint32_t kMaxDistance = kWidestWindow - 1;

// The windows of `table`, none beyond `farthest`.
inline Windows windowsOf(const format::WidthTable& table, uint32_t farthest = kMaxDistance) {
    auto window = [farthest](unsigned width) {
        const uint32_t w = uint32_t{1} << width;
        return w < farthest ? w : farthest;
    };
    return {window(table.widths[0]), window(table.widths[1]), window(table.widths[2]),
            uint32_t{1} << format::kShortOffsetBits, window(table.widths[3])};
}

// The farthest distance any class but length 2 reaches (length-2 matches
// come from a table of last positions): how far back the finders search. A
// table need not rise, so this is not always the wide window.
inline uint32_t searchReach(const Windows& w) {
    uint32_t reach = w.longWide > w.longShort ? w.longWide : w.longShort;
    if (w.length3 > reach) reach = w.length3;
    if (w.length4 > reach) reach = w.length4;
    return reach;
}

// Whether a long match at `distance` takes the wide offset: when the 7-bit
// one cannot reach it, or when the wide one can and is narrower.
inline bool takesWideOffset(const format::WidthTable& table, uint32_t distance) {
    const unsigned wide = table.widths[format::kLongSelector];
    if (distance > (uint32_t{1} << format::kShortOffsetBits)) return true;
    return wide < format::kShortOffsetBits && distance <= (uint32_t{1} << wide);
}

}  // namespace vormex

#endif

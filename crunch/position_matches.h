// One position's matches, one of each match class: what the hash finder
// (levels 2 to 7) and the tree finder (levels 8 and 9) give for a position,
// and their parses weigh. Within one class a match's cost depends on the
// class alone, save the length groups of a long one, so the nearest match
// of each short class and the longest of each long class are all a parse
// needs from a position.
#ifndef VORMEX_CRUNCH_POSITION_MATCHES_H
#define VORMEX_CRUNCH_POSITION_MATCHES_H

#include <cstdint>

namespace vormex {

inline constexpr uint16_t kNoMatch = 0xFFFF;

// The hash finder's records, kept for a piece of positions: distances less
// one (the offset field) in 16 bits, kNoMatch where the class has none; the
// long lengths are 0 below 5.
struct PositionMatches {
    uint32_t shortLength;  // longest within 128
    uint32_t wideLength;   // longest within 2^w3
    uint16_t offset2;
    uint16_t offset3;
    uint16_t offset4;
    uint16_t shortOffset;
    uint16_t wideOffset;
};

// A position with no match of any class.
inline constexpr PositionMatches kNoMatches = {
    .shortLength = 0,
    .wideLength = 0,
    .offset2 = kNoMatch,
    .offset3 = kNoMatch,
    .offset4 = kNoMatch,
    .shortOffset = kNoMatch,
    .wideOffset = kNoMatch,
};

// The same as the tree finder gives it to the pass fused with it
// (deep_parse.cpp), which uses it at once and stores none: plain distances,
// 0 where the class has none, so that they reach kWidestWindow.
struct TreeMatches {
    uint32_t distance2;
    uint32_t distance3;
    uint32_t distance4;
    uint32_t shortLength;  // longest within 128, 0 below 5
    uint32_t shortDistance;
    uint32_t wideLength;  // longest within 2^w3, 0 below 5
    uint32_t wideDistance;
};

}  // namespace vormex

#endif

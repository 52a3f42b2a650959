// What each token of the stream costs in bits, from the field widths of
// format.h: the one statement of it, for the cruncher's parses (which weigh
// tokens with these and write exactly these), ppunpack's largest sound
// image, and the exact search the parse is tested against.
#ifndef VORMEX_DECRUNCH_TOKEN_COSTS_H
#define VORMEX_DECRUNCH_TOKEN_COSTS_H

#include <algorithm>
#include <cstdint>

#include "decrunch/format.h"

namespace vormex {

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
inline constexpr uint32_t shortMatchBits(const unsigned char widths[format::kWidthCount],
                                         uint32_t length) {
    return format::kSelectorBits + widths[length - format::kShortestMatch];
}
inline constexpr uint32_t shortMatchBits(const format::WidthTable& table, uint32_t length) {
    return shortMatchBits(table.widths, length);
}
inline constexpr uint64_t longLengthBits(uint64_t length) {
    return uint64_t{format::kLengthGroupBits} *
           groupCount(length - format::kShortestLongMatch, format::kLengthGroupMax);
}
inline constexpr uint32_t longMatchBaseBits(const format::WidthTable& table, bool wide) {
    return format::kSelectorBits + format::kChoiceBits +
           (wide ? table.widths[format::kLongSelector] : format::kShortOffsetBits);
}

// The length groups of a long match of m bytes as the parses' cost search
// takes them, a whole number of groups for every kLengthGroupMax bytes of
// m + kLengthShift: kLengthGroupBits * floor((m + kLengthShift) /
// kLengthGroupMax). So a match from i ending at e costs the same for every
// e of one residue of e + kLengthShift modulo kLengthGroupMax, given i's.
inline constexpr uint32_t kLengthShift = format::kLengthGroupMax - format::kShortestLongMatch;
inline constexpr bool lengthGroupsByShift() {
    for (uint64_t m = format::kShortestLongMatch; m < 8 * format::kLengthGroupMax; ++m)
        if (longLengthBits(m) !=
            format::kLengthGroupBits * ((m + kLengthShift) / format::kLengthGroupMax))
            return false;
    return true;
}
static_assert(lengthGroupsByShift());

// The most stream bits any coding of n bytes can take with these widths:
// n times the dearest cost per byte of a token with its flag (a run of one
// byte, a match of 2, 3 or 4 bytes, a long match of 5 bytes at the wider of
// its offsets), rounded up. The match that follows a run without a flag
// costs less than counted.
inline constexpr uint64_t dearestStreamBits(const unsigned char widths[format::kWidthCount],
                                            uint64_t n) {
    const uint64_t wide =
        std::max<uint64_t>(widths[format::kLongSelector], format::kShortOffsetBits);
    const struct {
        uint64_t bits, bytes;
    } tokens[] = {
        {runBits(1), 1},
        {format::kFlagBits + shortMatchBits(widths, 2), 2},
        {format::kFlagBits + shortMatchBits(widths, 3), 3},
        {format::kFlagBits + shortMatchBits(widths, 4), 4},
        {format::kFlagBits + format::kSelectorBits + format::kChoiceBits + wide +
             longLengthBits(format::kShortestLongMatch),
         format::kShortestLongMatch},
    };
    uint64_t bits = 0;
    for (const auto& token : tokens)
        bits = std::max(bits, (n * token.bits + token.bytes - 1) / token.bytes);
    return bits;
}

}  // namespace vormex

#endif

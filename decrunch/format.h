// The PP20 crunched format: every number of its layout, in one place, and
// the names of its standard offset-width tables.
//
// A crunched image of L bytes is
//   bytes 0..3      the magic "PP20"
//   bytes 4..7      the offset-width table: byte 4 + k is the offset width of
//                   a match with selector k
//   bytes 8..L-5    the bit stream, read from byte L-5 down towards byte 8,
//                   each byte from bit 0 up; a value's first bit is its most
//                   significant
//   bytes L-4..L-2  the decrunched size, 24 bits, most significant first
//   byte L-1        the skip count: bits at the start of the stream (the
//                   lowest bits of byte L-5 first) that carry no data
// The stream is a sequence of literal runs and matches. A flag bit (0 run,
// 1 match) stands before every token except a match that directly follows a
// run. A run is a count (1 plus 2-bit groups, until a group below 3) and
// that many 8-bit bytes. A match is a 2-bit selector k: k < 3 gives length
// k + 2 and an offset of width[k] bits; k = 3 gives a choice bit (1: offset
// of width[3] bits, 0: of 7 bits), then the length 5 plus 3-bit groups until
// a group below 7. A match copies each byte from offset + 1 places above it
// in the output, which is produced from its last byte down to its first.
#ifndef VORMEX_DECRUNCH_FORMAT_H
#define VORMEX_DECRUNCH_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "vormex/common.h"

namespace vormex::format {

inline constexpr unsigned char kMagic[4] = {'P', 'P', '2', '0'};
inline constexpr std::size_t kMagicLength = sizeof kMagic;

// True when the `size` bytes at `bytes` begin with the magic.
inline constexpr bool hasMagic(const unsigned char* bytes, std::size_t size) {
    if (size < kMagicLength) return false;
    for (std::size_t i = 0; i < kMagicLength; ++i) {
        if (bytes[i] != kMagic[i]) return false;
    }
    return true;
}

// Where the offset-width table and the stream start.
inline constexpr std::size_t kWidthTableOffset = 4;
inline constexpr std::size_t kWidthCount = 4;
inline constexpr std::size_t kStreamOffset = kWidthTableOffset + kWidthCount;

// The trailer: the size field's three bytes, then the skip count.
inline constexpr std::size_t kTrailerLength = 4;
inline constexpr std::size_t kSizeFieldLength = 3;
inline constexpr std::size_t kSizeFieldFromEnd = kTrailerLength;  // L - 4
inline constexpr std::size_t kSkipCountFromEnd = 1;               // L - 1

// The decrunched size from the size field's bytes, most significant first.
inline constexpr std::uint32_t sizeFieldValue(const unsigned char* field) {
    std::uint32_t size = 0;
    for (std::size_t i = 0; i < kSizeFieldLength; ++i) size = (size << 8) | field[i];
    return size;
}

// Magic, width table and trailer; a crunched image is never shorter.
inline constexpr std::size_t kMinImageLength = kStreamOffset + kTrailerLength;

// The largest decrunched size the size field holds.
inline constexpr std::uint32_t kMaxDecrunchedSize = 0xFFFFFFu;

// Token fields, in bits.
inline constexpr unsigned kFlagBits = 1;
inline constexpr unsigned kRunGroupBits = 2;  // literal-run count groups
inline constexpr unsigned kRunGroupMax = 3;   // a group of 3 is followed by another
inline constexpr unsigned kLiteralBits = 8;
inline constexpr unsigned kSelectorBits = 2;
inline constexpr unsigned kChoiceBits = 1;       // selector 3: short or wide offset
inline constexpr unsigned kShortOffsetBits = 7;  // selector 3 with choice 0
inline constexpr unsigned kLengthGroupBits = 3;  // selector-3 length groups
inline constexpr unsigned kLengthGroupMax = 7;   // a group of 7 is followed by another
inline constexpr unsigned kLongSelector = 3;
inline constexpr unsigned kShortestMatch = 2;  // selector 0
inline constexpr unsigned kShortestLongMatch = 5;

// An offset-width table as it stands in bytes 4..7.
struct WidthTable {
    unsigned char widths[kWidthCount];
};

// A crunching efficiency by name: the name that ppcrunch's -e, the plugin's
// INI file, the command-line listing, the JavaScript package and the page
// use, the standard table's widths, and the efficiency value that
// ppCrunchBuffer takes. The five standard tables come first, from the
// fastest to decrunch to the smallest, in the order of their values; the
// last row is no table but the one chosen for each file.
struct Efficiency {
    const char* name;
    WidthTable table;  // all zero for the row that is no standard table
    std::uint32_t value;
};

inline constexpr Efficiency kEfficiencies[] = {
    {"fast", {{9, 9, 9, 9}}, PP_EFFICIENCY_FAST},
    {"mediocre", {{9, 10, 10, 10}}, PP_EFFICIENCY_MEDIOCRE},
    {"good", {{9, 10, 11, 11}}, PP_EFFICIENCY_GOOD},
    {"very-good", {{9, 10, 12, 12}}, PP_EFFICIENCY_VERY_GOOD},
    {"best", {{9, 10, 12, 13}}, PP_EFFICIENCY_BEST},
    {"auto", {{0, 0, 0, 0}}, PP_EFFICIENCY_AUTO},
};
inline constexpr std::size_t kEfficiencyCount = std::size(kEfficiencies);

// The five standard tables, under their own names too.
inline constexpr WidthTable kFast = kEfficiencies[PP_EFFICIENCY_FAST].table;
inline constexpr WidthTable kMediocre = kEfficiencies[PP_EFFICIENCY_MEDIOCRE].table;
inline constexpr WidthTable kGood = kEfficiencies[PP_EFFICIENCY_GOOD].table;
inline constexpr WidthTable kVeryGood = kEfficiencies[PP_EFFICIENCY_VERY_GOOD].table;
inline constexpr WidthTable kBest = kEfficiencies[PP_EFFICIENCY_BEST].table;

// The five in that order, which is also the order of the crunching
// efficiencies (PP_EFFICIENCY_FAST to PP_EFFICIENCY_BEST).
inline constexpr WidthTable kStandardTables[] = {kFast, kMediocre, kGood, kVeryGood, kBest};
inline constexpr std::size_t kStandardTableCount = std::size(kStandardTables);

// Each row's value is its index, and the row after the standard tables is
// the table chosen for each file.
inline constexpr bool efficienciesInOrder() {
    for (std::size_t i = 0; i < kEfficiencyCount; ++i) {
        if (kEfficiencies[i].value != i) return false;
    }
    return kEfficiencyCount == kStandardTableCount + 1 &&
           kEfficiencies[kStandardTableCount].value == PP_EFFICIENCY_AUTO;
}
static_assert(efficienciesInOrder());

// The row whose name is `name` exactly, or kEfficiencyCount.
inline constexpr std::size_t efficiencyNamed(const char* name) {
    for (std::size_t i = 0; i < kEfficiencyCount; ++i) {
        const char* a = kEfficiencies[i].name;
        const char* b = name;
        while (*a != '\0' && *a == *b) ++a, ++b;
        if (*a == '\0' && *b == '\0') return i;
    }
    return kEfficiencyCount;
}

// The name of the standard table whose widths are the four at `widths`,
// or null for any other table.
inline constexpr const char* standardTableName(const unsigned char* widths) {
    for (std::size_t i = 0; i < kStandardTableCount; ++i) {
        bool same = true;
        for (std::size_t k = 0; k < kWidthCount; ++k)
            same = same && kStandardTables[i].widths[k] == widths[k];
        if (same) return kEfficiencies[i].name;
    }
    return nullptr;
}

}  // namespace vormex::format

#endif

// The token layer over the bit writer: literal runs and matches as the
// decoder reads them (decrunch/format.h), each in exactly the bits that
// crunch/costs.h counts for it.
#ifndef VORMEX_CRUNCH_TOKEN_WRITER_H
#define VORMEX_CRUNCH_TOKEN_WRITER_H

#include <cstdint>

#include "crunch/bit_writer.h"
#include "crunch/costs.h"
#include "decrunch/format.h"

namespace vormex {

// Tokens. `afterRun` is whether the token before was a literal run, which
// takes the flag off a match.
struct TokenWriter {
    BitWriter bits;
    format::WidthTable table;
    bool afterRun;
};

inline void putRun(TokenWriter& t, const uint8_t* bytes, uint32_t count) {
    writeValue(t.bits, format::kFlagBits, 0);
    writeGroups(t.bits, format::kRunGroupBits, format::kRunGroupMax, count - 1);
    // Four literals at a time: their 32 bits, the first byte's highest
    // first, are the same bits as four 8-bit values.
    uint32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const uint32_t four = uint32_t{bytes[k]} << 24 | uint32_t{bytes[k + 1]} << 16 |
                              uint32_t{bytes[k + 2]} << 8 | uint32_t{bytes[k + 3]};
        writeValue(t.bits, 4 * format::kLiteralBits, four);
    }
    for (; k < count; ++k) writeValue(t.bits, format::kLiteralBits, bytes[k]);
    t.afterRun = true;
}

// A match of `length` bytes from `distance` (offset field + 1) back, in the
// cheapest coding that reaches it; the parse makes sure one does.
inline void putMatch(TokenWriter& t, uint32_t length, uint32_t distance) {
    if (!t.afterRun) writeValue(t.bits, format::kFlagBits, 1);
    t.afterRun = false;
    const uint32_t offset = distance - 1;
    if (length < format::kShortestLongMatch) {
        const unsigned selector = length - format::kShortestMatch;
        writeValue(t.bits, format::kSelectorBits, selector);
        writeValue(t.bits, t.table.widths[selector], offset);
        return;
    }
    writeValue(t.bits, format::kSelectorBits, format::kLongSelector);
    const bool wide = takesWideOffset(t.table, distance);
    writeValue(t.bits, format::kChoiceBits, wide ? 1 : 0);
    writeValue(t.bits, wide ? t.table.widths[format::kLongSelector] : format::kShortOffsetBits,
               offset);
    writeGroups(t.bits, format::kLengthGroupBits, format::kLengthGroupMax,
                length - format::kShortestLongMatch);
}

}  // namespace vormex

#endif

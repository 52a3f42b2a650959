// The token layer over the bit writer: literal runs and matches as the
// decoder reads them (decrunch/format.h), each in exactly the bits that
// decrunch/token_costs.h counts for it and the parses weigh it with
// (crunch/parse_states.h).
#ifndef VORMEX_CRUNCH_TOKEN_WRITER_H
#define VORMEX_CRUNCH_TOKEN_WRITER_H

#include <cstdint>

#include "crunch/bit_writer.h"
#include "crunch/windows.h"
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
// cheapest coding that reaches it; the parse makes sure one does. Fields
// written one after the other are one value of their widths' sum, the first
// highest, so the flag, selector, offset and (for a long match with one
// length group) the group go out as one value of at most 23 bits.
inline void putMatch(TokenWriter& t, uint32_t length, uint32_t distance) {
    uint32_t value = t.afterRun ? 0 : 1;
    unsigned bits = t.afterRun ? 0 : format::kFlagBits;
    t.afterRun = false;
    const uint32_t offset = distance - 1;
    if (length < format::kShortestLongMatch) {
        const unsigned selector = length - format::kShortestMatch;
        const unsigned width = t.table.widths[selector];
        value = (value << format::kSelectorBits | selector) << width | offset;
        writeValue(t.bits, bits + format::kSelectorBits + width, value);
        return;
    }
    const bool wide = takesWideOffset(t.table, distance);
    const unsigned width = wide ? t.table.widths[format::kLongSelector] : format::kShortOffsetBits;
    value = ((value << format::kSelectorBits | format::kLongSelector) << format::kChoiceBits |
             (wide ? 1u : 0u))
                << width |
            offset;
    bits += format::kSelectorBits + format::kChoiceBits + width;
    const uint32_t rest = length - format::kShortestLongMatch;
    if (rest < format::kLengthGroupMax) {
        writeValue(t.bits, bits + format::kLengthGroupBits,
                   value << format::kLengthGroupBits | rest);
        return;
    }
    writeValue(t.bits, bits, value);
    writeGroups(t.bits, format::kLengthGroupBits, format::kLengthGroupMax, rest);
}

}  // namespace vormex

#endif

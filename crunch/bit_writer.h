// The bit writer, the mirror of the decoder's backwards reader.
//
// The decoder reads the stream from byte L - 5 down, each byte from bit 0 up,
// and a value's first bit is its most significant. The writer produces the
// stream in that reading order: byte k of its output is the k-th byte the
// decoder fetches, and within it the k-th bit read sits at bit k % 8. The
// image is then laid out by copying those bytes reversed below the trailer.
//
// State: `pending` holds bits not yet stored, the next to be read at bit 0;
// `pendingCount` says how many. putBits adds up to 32 bits and stores whole
// 32-bit words as they fill; finishBits stores what is left. Nothing else
// touches the bits.
#ifndef VORMEX_CRUNCH_BIT_WRITER_H
#define VORMEX_CRUNCH_BIT_WRITER_H

#include <cstddef>
#include <cstdint>

#include "crunch/costs.h"
#include "decrunch/bit_stream.h"
#include "decrunch/format.h"

namespace vormex {

struct BitWriter {
    uint8_t* next;  // where the next whole word goes
    uint8_t* end;   // the output's end; a word that would cross it is dropped
    uint64_t pending;
    unsigned pendingCount;
    uint64_t bitCount;  // every bit put so far
    bool overflowed;    // a word did not fit: the output is incomplete
};

inline BitWriter makeBitWriter(uint8_t* out, std::size_t capacity) {
    return {out, out + capacity, 0, 0, 0, false};
}

// The n low bits of v in the opposite order: the reader's reversal of the
// bits in every byte, then of the bytes, leaves v's 32 bits reversed at the
// top of the word.
inline uint32_t reverseBits(uint32_t v, unsigned n) {
    const auto reversed =
        static_cast<uint32_t>(byteSwap(reverseBitsInBytes(v)) >> (kWordBits - 32));
    return static_cast<uint32_t>(uint64_t{reversed} >> (32 - n));
}

inline void storeWord(BitWriter& w) {
    if (w.end - w.next < 4) {
        w.overflowed = true;
    } else {
        for (int k = 0; k < 4; ++k) w.next[k] = static_cast<uint8_t>(w.pending >> (8 * k));
        w.next += 4;
    }
    w.pending >>= 32;
    w.pendingCount -= 32;
}

// `n` (0 to 32) bits of `value`, its most significant first.
inline void putBits(BitWriter& w, uint32_t value, unsigned n) {
    w.pending |= uint64_t{reverseBits(value, n)} << w.pendingCount;
    w.pendingCount += n;
    w.bitCount += n;
    if (w.pendingCount >= 32) storeWord(w);
}

// Stores the last bits; the unused high bits of the last byte are 0. Returns
// the number of bytes written.
inline std::size_t finishBits(BitWriter& w, uint8_t* out) {
    for (; w.pendingCount > 0 && w.next < w.end; ++w.next) {
        *w.next = static_cast<uint8_t>(w.pending);
        w.pending >>= 8;
        w.pendingCount = w.pendingCount > 8 ? w.pendingCount - 8 : 0;
    }
    if (w.pendingCount > 0) w.overflowed = true;
    return static_cast<std::size_t>(w.next - out);
}

// Count groups for `rest`: groups of all ones (groupMax) while the rest is at
// least that, then the last group.
inline void putGroups(BitWriter& w, uint64_t rest, unsigned groupBits, unsigned groupMax) {
    // Whole words of all-ones groups at a time for the long counts of long runs.
    const unsigned perWord = 30 / groupBits;
    const uint64_t wordRest = uint64_t{perWord} * groupMax;
    const unsigned wordBits = perWord * groupBits;
    for (; rest >= wordRest; rest -= wordRest) putBits(w, (uint32_t{1} << wordBits) - 1, wordBits);
    for (; rest >= groupMax; rest -= groupMax) putBits(w, groupMax, groupBits);
    putBits(w, static_cast<uint32_t>(rest), groupBits);
}

// Tokens. `afterRun` is whether the token before was a literal run, which
// takes the flag off a match.
struct TokenWriter {
    BitWriter bits;
    format::WidthTable table;
    bool afterRun;
};

inline void putRun(TokenWriter& t, const uint8_t* bytes, uint32_t count) {
    putBits(t.bits, 0, format::kFlagBits);
    putGroups(t.bits, count - 1, format::kRunGroupBits, format::kRunGroupMax);
    // Four literals at a time: their 32 bits, the first byte's highest
    // first, are the same bits as four 8-bit values.
    uint32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const uint32_t four = uint32_t{bytes[k]} << 24 | uint32_t{bytes[k + 1]} << 16 |
                              uint32_t{bytes[k + 2]} << 8 | uint32_t{bytes[k + 3]};
        putBits(t.bits, four, 4 * format::kLiteralBits);
    }
    for (; k < count; ++k) putBits(t.bits, bytes[k], format::kLiteralBits);
    t.afterRun = true;
}

// A match of `length` bytes from `distance` (offset field + 1) back, in the
// cheapest coding that reaches it; the parse makes sure one does.
inline void putMatch(TokenWriter& t, uint32_t length, uint32_t distance) {
    if (!t.afterRun) putBits(t.bits, 1, format::kFlagBits);
    t.afterRun = false;
    const uint32_t offset = distance - 1;
    if (length < format::kShortestLongMatch) {
        const unsigned selector = length - format::kShortestMatch;
        putBits(t.bits, selector, format::kSelectorBits);
        putBits(t.bits, offset, t.table.widths[selector]);
        return;
    }
    putBits(t.bits, format::kLongSelector, format::kSelectorBits);
    const bool wide = takesWideOffset(t.table, distance);
    putBits(t.bits, wide ? 1 : 0, format::kChoiceBits);
    putBits(t.bits, offset,
            wide ? t.table.widths[format::kLongSelector] : format::kShortOffsetBits);
    putGroups(t.bits, length - format::kShortestLongMatch, format::kLengthGroupBits,
              format::kLengthGroupMax);
}

}  // namespace vormex

#endif

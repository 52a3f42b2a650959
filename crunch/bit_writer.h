// The bit writer, the mirror of the decoder's backwards reader.
//
// The decoder reads the stream from byte L - 5 down, each byte from bit 0 up,
// and a value's first bit is its most significant. The writer produces the
// stream in that reading order: byte k of its output is the k-th byte the
// decoder fetches, and within it the k-th bit read sits at bit k % 8. The
// image is then laid out by copying those bytes reversed below the trailer.
//
// State: `pending` holds in its low `pendingCount` bits (fewer than 32
// between calls) the bits not yet stored, in the order written, the first
// highest. writeValue appends up to 32 bits below them and stores each
// whole 32-bit word as it fills, its bits reversed once into reading order;
// finishWriting stores what is left.
// Nothing else touches the bits. The names and argument orders mirror the
// reader's (decrunch/bit_stream.h): startReading / startWriting,
// readValue(br, n, value) / writeValue(bw, n, value), addGroups / writeGroups.
#ifndef VORMEX_CRUNCH_BIT_WRITER_H
#define VORMEX_CRUNCH_BIT_WRITER_H

#include <cstddef>
#include <cstdint>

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

inline BitWriter startWriting(uint8_t* out, std::size_t capacity) {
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

// Stores the oldest 32 of the pending bits.
inline void storeWord(BitWriter& bw) {
    bw.pendingCount -= 32;
    const uint32_t word = reverseBits(static_cast<uint32_t>(bw.pending >> bw.pendingCount), 32);
    if (bw.end - bw.next < 4) {
        bw.overflowed = true;
    } else {
        for (int k = 0; k < 4; ++k) bw.next[k] = static_cast<uint8_t>(word >> (8 * k));
        bw.next += 4;
    }
    bw.pending &= (uint64_t{1} << bw.pendingCount) - 1;
}

// Writes an n-bit value (n from 0 to 32), its most significant bit first.
inline void writeValue(BitWriter& bw, unsigned n, uint32_t value) {
    bw.pending = bw.pending << n | (value & ((uint64_t{1} << n) - 1));
    bw.pendingCount += n;
    bw.bitCount += n;
    if (bw.pendingCount >= 32) storeWord(bw);
}

// Stores the last bits; the unused high bits of the last byte are 0. Returns
// the number of bytes written.
inline std::size_t finishWriting(BitWriter& bw, uint8_t* out) {
    uint32_t last =
        bw.pendingCount > 0
            ? reverseBits(static_cast<uint32_t>(bw.pending << (32 - bw.pendingCount)), 32)
            : 0;
    for (; bw.pendingCount > 0 && bw.next < bw.end; ++bw.next) {
        *bw.next = static_cast<uint8_t>(last);
        last >>= 8;
        bw.pendingCount = bw.pendingCount > 8 ? bw.pendingCount - 8 : 0;
    }
    if (bw.pendingCount > 0) bw.overflowed = true;
    bw.pending = 0;
    return static_cast<std::size_t>(bw.next - out);
}

// Count groups for `rest`: groups of all ones (groupMax) while the rest is at
// least that, then the last group.
inline void writeGroups(BitWriter& bw, unsigned groupBits, unsigned groupMax, uint64_t rest) {
    // Whole words of all-ones groups at a time for the long counts of long runs.
    const unsigned perWord = 30 / groupBits;
    const uint64_t wordRest = uint64_t{perWord} * groupMax;
    const unsigned wordBits = perWord * groupBits;
    for (; rest >= wordRest; rest -= wordRest)
        writeValue(bw, wordBits, (uint32_t{1} << wordBits) - 1);
    for (; rest >= groupMax; rest -= groupMax) writeValue(bw, groupBits, groupMax);
    writeValue(bw, groupBits, static_cast<uint32_t>(rest));
}

}  // namespace vormex

#endif

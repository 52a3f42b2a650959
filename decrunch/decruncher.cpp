// The PP20 decruncher.
//
// A crunched image is decoded backwards: the bit stream is read from its last
// byte (just below the trailer) towards byte 8, each byte from its lowest bit
// up, and the output is produced from the last destination byte down to the
// first. The stream is a sequence of literal runs (a count, then bytes of 8
// bits) and matches (a 2-bit selector, an offset and a length, copying from
// d + 1 bytes above); a flag bit precedes each token except the match that
// directly follows a literal run.
//
// Why it is fast:
// - The bit buffer is one machine word holding the unread bits most
//   significant first, so reading n bits is one shift and taking them another.
//   The stream's bit order (bytes backwards, each from bit 0 up) becomes that
//   order by loading one little-endian word below the read position and
//   reversing the bits within each of its bytes: three mask-and-shift steps
//   per word instead of eight steps per byte.
// - A refill loads a whole word without branching on how many bits are
//   wanted; afterwards at least wordBits - 8 bits are buffered, enough for a
//   whole token header (flag, selector, choice bit, offset, first length
//   group) with common widths. The header of such a token is read with no
//   bounds check at all; only the unbounded parts (long counts, literal bytes,
//   copies) check, once per word or per token.
// - Literal bytes leave the buffer a word at a time: the buffer's top bytes,
//   stored as a little-endian word just below the output position, are the
//   next literal bytes in destination order. Match copies move eight bytes at
//   a time when the source lies at least eight bytes above.
// - Near the edges (the first stream bytes, the lowest destination bytes, or
//   widths too large for one word) a careful path reads byte by byte and
//   checks every value. Both paths produce the same bytes.
// Nothing is allocated and the image is never copied.
//
// Safety: every fetch is at or above byte 8 and below the trailer, every
// store is within [0, decrunchedSize), every copy source below
// decrunchedSize. An image that would cross one of these limits stops the
// decode and is reported as damaged.
#include "decrunch/decruncher.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "decrunch/pp.h"

#if defined(__GNUC__)
#define VX_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define VX_ALWAYS_INLINE inline
#endif

namespace {

// The bit buffer is a native word: 64 bits on x86_64, 32 bits on i686.
using BitWord = uintptr_t;
constexpr unsigned kWordBits = sizeof(BitWord) * 8;
// Bits guaranteed in the buffer after a refill that found enough stream.
constexpr unsigned kRefillBits = kWordBits - 8;
// Widest single read; values are 32-bit, and the buffer must hold the bits.
constexpr unsigned kMaxTake = kRefillBits < 32 ? kRefillBits : 32;
// Literal bytes taken out of the buffer per word store.
constexpr unsigned kLiteralChunk = kRefillBits / 8;

// Bits of a token header: flag, selector, choice bit, offset, first group.
constexpr unsigned tokenHeaderBits(unsigned maxWidth) {
    return 1 + 2 + 1 + (maxWidth > 7 ? maxWidth : 7) + 3;
}

// Reading state of one call. The unread bits sit at the top of `bitBuffer`,
// next bit first; below the `bitsLeft` counted bits the buffer holds either
// zeros or the stream's next bits, so OR-ing those bits in again is harmless.
struct BitReader {
    BitWord bitBuffer;
    unsigned bitsLeft;
    const unsigned char* position;     // lowest byte fetched; the next is position[-1]
    const unsigned char* streamStart;  // byte 8 of the image: nothing below is stream
};

struct DecrunchState {
    BitReader reader;
    unsigned char widths[4];
    unsigned char* destination;
    uint32_t outputPosition;  // P: bytes not yet produced; the next store is at P - 1
    uint32_t decrunchedSize;
};

enum TokenResult { kMoreTokens, kComplete, kDamaged };

constexpr BitWord kOddBits = ~BitWord(0) / 3;      // 0x5555...
constexpr BitWord kPairBits = ~BitWord(0) / 5;     // 0x3333...
constexpr BitWord kNibbleBits = ~BitWord(0) / 17;  // 0x0F0F...

VX_ALWAYS_INLINE BitWord reverseBitsInBytes(BitWord x) {
    x = ((x >> 1) & kOddBits) | ((x & kOddBits) << 1);
    x = ((x >> 2) & kPairBits) | ((x & kPairBits) << 2);
    return ((x >> 4) & kNibbleBits) | ((x & kNibbleBits) << 4);
}

VX_ALWAYS_INLINE BitWord loadLittleEndian(const unsigned char* p) {
    BitWord w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) {
        BitWord r = 0;
        for (unsigned i = 0; i < sizeof w; ++i) r = (r << 8) | p[sizeof w - 1 - i];
        w = r;
    }
    return w;
}

VX_ALWAYS_INLINE void storeLittleEndian(unsigned char* p, BitWord w) {
    if constexpr (std::endian::native == std::endian::big) {
        for (unsigned i = 0; i < sizeof w; ++i) p[i] = static_cast<unsigned char>(w >> (8 * i));
    } else {
        std::memcpy(p, &w, sizeof w);
    }
}

constexpr unsigned char reverseByte(unsigned b) {
    unsigned r = 0;
    for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
    return static_cast<unsigned char>(r);
}

struct ByteReverseTable {
    unsigned char values[256];
};

constexpr ByteReverseTable makeByteReverseTable() {
    ByteReverseTable t{};
    for (unsigned b = 0; b < 256; ++b) t.values[b] = reverseByte(b);
    return t;
}

constexpr ByteReverseTable kByteReverse = makeByteReverseTable();

// Fills the buffer to at least kRefillBits bits, or with all that is left of
// the stream. A whole word is loaded while one fits above byte 8; below that,
// single bytes.
VX_ALWAYS_INLINE void refill(BitReader& br) {
    if (br.position - br.streamStart >= static_cast<std::ptrdiff_t>(sizeof(BitWord))) {
        const BitWord w = reverseBitsInBytes(loadLittleEndian(br.position - sizeof(BitWord)));
        br.bitBuffer |= w >> br.bitsLeft;
        br.position -= (kWordBits - 1 - br.bitsLeft) >> 3;
        br.bitsLeft |= kRefillBits;
        return;
    }
    while (br.bitsLeft < kRefillBits && br.position > br.streamStart) {
        --br.position;
        br.bitBuffer |= BitWord(kByteReverse.values[*br.position]) << (kRefillBits - br.bitsLeft);
        br.bitsLeft += 8;
    }
}

// True when at least n bits are buffered after refilling if needed; false
// means the stream would need a byte below byte 8.
VX_ALWAYS_INLINE bool need(BitReader& br, unsigned n) {
    if (br.bitsLeft >= n) return true;
    refill(br);
    return br.bitsLeft >= n;
}

// The next n bits (0 <= n <= kMaxTake, n <= bitsLeft), first bit most
// significant. Two shifts so that n = 0 needs no branch.
VX_ALWAYS_INLINE uint32_t peek(const BitReader& br, unsigned n) {
    return static_cast<uint32_t>((br.bitBuffer >> 1) >> (kWordBits - 1 - n));
}

VX_ALWAYS_INLINE void consume(BitReader& br, unsigned n) {
    br.bitBuffer <<= n;
    br.bitsLeft -= n;
}

VX_ALWAYS_INLINE uint32_t take(BitReader& br, unsigned n) {
    const uint32_t v = peek(br, n);
    consume(br, n);
    return v;
}

// Reads an n-bit value of any width, checking the stream; a value wider than
// 32 bits keeps its low 32 bits.
bool takeChecked(BitReader& br, unsigned n, uint32_t& value) {
    uint32_t v = 0;
    while (n > 16) {
        if (!need(br, 16)) return false;
        v = (v << 16) | take(br, 16);
        n -= 16;
    }
    if (!need(br, n)) return false;
    value = (v << n) | take(br, n);
    return true;
}

// Adds the value of a run of `groupBits`-bit groups to `total`: groups of all
// ones continue the run, the first smaller group ends it. Whole runs of ones
// are counted with one leading-ones count per buffer. Fails when the stream
// ends or the total passes `limit`, beyond which the token cannot fit.
VX_ALWAYS_INLINE bool addGroups(BitReader& br, unsigned groupBits, uint32_t& total,
                                uint32_t limit) {
    const uint32_t allOnes = (1u << groupBits) - 1;
    for (;;) {
        if (!need(br, groupBits)) return false;
        const unsigned ones = static_cast<unsigned>(std::countl_one(br.bitBuffer));
        const unsigned fullGroups = (ones < br.bitsLeft ? ones : br.bitsLeft) / groupBits;
        if (fullGroups == 0) {
            total += take(br, groupBits);
            return total <= limit;
        }
        consume(br, fullGroups * groupBits);
        const uint64_t grown = uint64_t(total) + uint64_t(fullGroups) * allOnes;
        if (grown > limit) return false;
        total = static_cast<uint32_t>(grown);
    }
}

template <bool kCareful>
VX_ALWAYS_INLINE bool takeField(BitReader& br, unsigned n, uint32_t& value) {
    if constexpr (kCareful) {
        return takeChecked(br, n, value);
    } else {
        value = take(br, n);
        return true;
    }
}

// Stores `count` literal bytes below the output position; the caller has
// checked that they fit.
VX_ALWAYS_INLINE bool storeLiterals(DecrunchState& s, uint32_t count) {
    BitReader& br = s.reader;
    unsigned char* out = s.destination + s.outputPosition;
    s.outputPosition -= count;
    while (count >= kLiteralChunk &&
           out - s.destination >= static_cast<std::ptrdiff_t>(sizeof(BitWord))) {
        refill(br);
        if (br.bitsLeft < kLiteralChunk * 8) break;
        // The word's low byte is not yet final; a later byte overwrites it.
        storeLittleEndian(out - sizeof(BitWord), br.bitBuffer);
        consume(br, kLiteralChunk * 8);
        out -= kLiteralChunk;
        count -= kLiteralChunk;
    }
    for (; count != 0; --count) {
        if (!need(br, 8)) return false;
        *--out = static_cast<unsigned char>(take(br, 8));
    }
    return true;
}

// Copies `length` bytes down from `offset` + 1 bytes above the output
// position. The caller has checked that the length fits below the output
// position and that the first source byte lies below the decrunched size.
VX_ALWAYS_INLINE void copyMatch(DecrunchState& s, uint32_t length, uint32_t offset) {
    unsigned char* out = s.destination + s.outputPosition;
    const std::size_t distance = std::size_t(offset) + 1;
    if (distance >= 8 && s.outputPosition >= length + 7) {
        // Eight bytes at a time, top down: each word's source lies above it
        // and is final. The last word may write up to seven bytes below the
        // match, which later tokens overwrite.
        unsigned char* const stop = out - length;
        do {
            out -= 8;
            std::memcpy(out, out + distance, 8);
        } while (out > stop);
    } else if (offset == 0) {
        std::memset(out - length, out[0], length);
    } else {
        for (uint32_t i = 0; i < length; ++i) {
            --out;
            *out = out[distance];
        }
    }
    s.outputPosition -= length;
}

// Decodes one match. In the fast variant the buffer holds a whole match
// header, so the selector, choice bit and offset are read unchecked.
template <bool kCareful>
VX_ALWAYS_INLINE TokenResult decodeMatch(DecrunchState& s) {
    BitReader& br = s.reader;
    uint32_t selector;
    uint32_t offset;
    uint32_t length;
    if (!takeField<kCareful>(br, 2, selector)) return kDamaged;
    if (selector < 3) {
        if (!takeField<kCareful>(br, s.widths[selector], offset)) return kDamaged;
        length = selector + 2;
    } else {
        uint32_t choice;
        if (!takeField<kCareful>(br, 1, choice)) return kDamaged;
        if (!takeField<kCareful>(br, choice ? s.widths[3] : 7u, offset)) return kDamaged;
        length = 5;
        if (!addGroups(br, 3, length, s.outputPosition)) return kDamaged;
    }
    if (length > s.outputPosition) return kDamaged;
    if (offset >= s.decrunchedSize - s.outputPosition) return kDamaged;
    copyMatch(s, length, offset);
    return s.outputPosition == 0 ? kComplete : kMoreTokens;
}

// Decodes one token: a literal run with the match that follows it, or a lone
// match. `headerBits` is what a fast match header needs in the buffer.
template <bool kCareful>
VX_ALWAYS_INLINE TokenResult decodeToken(DecrunchState& s, unsigned headerBits) {
    BitReader& br = s.reader;
    uint32_t flag;
    if (!takeField<kCareful>(br, 1, flag)) return kDamaged;
    if (flag != 0) return decodeMatch<kCareful>(s);
    uint32_t count = 1;
    if (!addGroups(br, 2, count, s.outputPosition)) return kDamaged;
    if (!storeLiterals(s, count)) return kDamaged;
    if (s.outputPosition == 0) return kComplete;
    refill(br);
    if (kCareful || br.bitsLeft < headerBits) return decodeMatch<true>(s);
    return decodeMatch<false>(s);
}

bool skipBits(BitReader& br, unsigned count) {
    while (count != 0) {
        const unsigned chunk = count < 16 ? count : 16;
        uint32_t ignored;
        if (!takeChecked(br, chunk, ignored)) return false;
        count -= chunk;
    }
    return true;
}

}  // namespace

int ppDecodeImage(const unsigned char* image, unsigned char* destination, uint32_t imageLength,
                  uint32_t decrunchedSize) {
    if (imageLength < PP_MIN_IMAGE_LENGTH) return PPERR_DATA;
    if (decrunchedSize == 0) return 0;

    DecrunchState s;
    s.reader = BitReader{0, 0, image + imageLength - 4, image + 8};
    std::memcpy(s.widths, image + 4, 4);
    s.destination = destination;
    s.outputPosition = decrunchedSize;
    s.decrunchedSize = decrunchedSize;

    unsigned maxWidth = 0;
    for (unsigned char w : s.widths) maxWidth = w > maxWidth ? w : maxWidth;
    // With offsets too wide for one buffer every token takes the careful path.
    const bool fastWidths = maxWidth <= kMaxTake && tokenHeaderBits(maxWidth) <= kRefillBits;
    const unsigned headerBits = fastWidths ? tokenHeaderBits(maxWidth) : kWordBits;

    if (!skipBits(s.reader, image[imageLength - 1])) return PPERR_DATA;
    for (;;) {
        refill(s.reader);
        const TokenResult r = s.reader.bitsLeft >= headerBits ? decodeToken<false>(s, headerBits)
                                                              : decodeToken<true>(s, headerBits);
        if (r == kComplete) return 0;
        if (r == kDamaged) return PPERR_DATA;
    }
}

void VORMEX_API ppDecrunchBuffer(const unsigned char* image, unsigned char* destination,
                                 uint32_t imageLength, uint32_t decrunchedSize) {
    ppDecodeImage(image, destination, imageLength, decrunchedSize);
}

// The crunched stream's bits: the reader that the decoder takes them with.
//
// The stream is read from the byte just below the trailer down towards byte 8
// of the image, each byte from its lowest bit up; a value's first bit is its
// most significant (decrunch/format.h).
//
// Reader state (BitReader):
// - `bitBuffer`: the unread bits in reading order from bit 0 up, `bitsLeft`
//   of them counted. Above the counted bits the buffer holds either zeros or
//   the stream's next bits again, so OR-ing those bits in once more is
//   harmless.
// - `position`: the lowest byte fetched so far; the next byte to fetch is
//   position[-1].
// - `streamStart`: byte 8 of the image; nothing below it is stream.
// Loading the word just below `position` big-endian puts its bits in reading
// order, so a refill is one load, one byte swap and a shift, with no branch on
// how many bits are wanted; afterwards at least kRefillBits bits are buffered.
//
// Bits taken straight from the buffer are in stream order (first bit lowest);
// valueFromStreamOrder turns them into the value they stand for. Calls whose
// names end in "Unchecked" trust the caller to have made sure of the stream
// or the buffer; every other read checks and fails with Status::kDamaged
// when the stream would need a byte below `streamStart`.
#ifndef VORMEX_DECRUNCH_BIT_STREAM_H
#define VORMEX_DECRUNCH_BIT_STREAM_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decrunch/config.h"

// The bit buffer is a native word: 64 bits on x86_64, 32 bits on i686.
// VORMEX_BIT_WORD picks another width; the tests build the 32-bit one natively.
#ifndef VORMEX_BIT_WORD
#define VORMEX_BIT_WORD uintptr_t
#endif

namespace vormex {

// The one way a decoding step fails: the image is damaged. Everything that
// cannot happen in a well-formed image ends the decode through
// VORMEX_REQUIRE or VORMEX_TRY.
enum class Status { kOk, kDamaged };

#define VORMEX_REQUIRE(condition)              \
    do {                                       \
        if (!(condition)) [[unlikely]]         \
            return ::vormex::Status::kDamaged; \
    } while (0)
#define VORMEX_TRY(step) VORMEX_REQUIRE((step) == ::vormex::Status::kOk)

using BitWord = VORMEX_BIT_WORD;
inline constexpr unsigned kWordBits = sizeof(BitWord) * 8;
// Bits guaranteed in the buffer after a refill that found enough stream.
inline constexpr unsigned kRefillBits = kWordBits - 8;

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

inline constexpr ByteReverseTable kByteReverse = makeByteReverseTable();

// The bits of every byte of `x` in the opposite order.
VORMEX_ALWAYS_INLINE BitWord reverseBitsInBytes(BitWord x) {
    constexpr BitWord kOddBits = ~BitWord(0) / 3;      // 0x5555...
    constexpr BitWord kPairBits = ~BitWord(0) / 5;     // 0x3333...
    constexpr BitWord kNibbleBits = ~BitWord(0) / 17;  // 0x0F0F...
    x = ((x >> 1) & kOddBits) | ((x & kOddBits) << 1);
    x = ((x >> 2) & kPairBits) | ((x & kPairBits) << 2);
    return ((x >> 4) & kNibbleBits) | ((x & kNibbleBits) << 4);
}

VORMEX_ALWAYS_INLINE uint32_t loadBigEndian32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

VORMEX_ALWAYS_INLINE BitWord byteSwap(BitWord x) {
#if defined(__GNUC__)
    if constexpr (sizeof x == 8) {
        return static_cast<BitWord>(__builtin_bswap64(x));
    } else {
        return static_cast<BitWord>(__builtin_bswap32(static_cast<uint32_t>(x)));
    }
#else
    BitWord r = 0;
    for (unsigned i = 0; i < sizeof x; ++i, x >>= 8) r = (r << 8) | (x & 0xFF);
    return r;
#endif
}

VORMEX_ALWAYS_INLINE BitWord loadBigEndian(const unsigned char* p) {
    BitWord w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::little) w = byteSwap(w);
    return w;
}

VORMEX_ALWAYS_INLINE void storeBigEndian(unsigned char* p, BitWord w) {
    if constexpr (std::endian::native == std::endian::little) w = byteSwap(w);
    std::memcpy(p, &w, sizeof w);
}

struct BitReader {
    BitWord bitBuffer;
    unsigned bitsLeft;
    const unsigned char* position;
    const unsigned char* streamStart;
};

// A reader before the first bit of the stream that ends just below `end`.
inline BitReader startReading(const unsigned char* streamStart, const unsigned char* end) {
    return BitReader{0, 0, end, streamStart};
}

// Tops the buffer up to at least kRefillBits bits from the word just below
// the read position; the caller knows that a whole word lies above
// `streamStart`.
VORMEX_ALWAYS_INLINE void refillUnchecked(BitReader& br) {
    br.bitBuffer |= loadBigEndian(br.position - sizeof(BitWord)) << br.bitsLeft;
    br.position -= (kWordBits - 1 - br.bitsLeft) >> 3;
    br.bitsLeft |= kRefillBits;
}

// Fills the buffer to at least kRefillBits bits, or with all that is left of
// the stream: a whole word while one fits above `streamStart`, below that
// single bytes.
VORMEX_ALWAYS_INLINE void refill(BitReader& br) {
    if (br.position - br.streamStart >= static_cast<std::ptrdiff_t>(sizeof(BitWord))) {
        refillUnchecked(br);
        return;
    }
    while (br.bitsLeft < kRefillBits && br.position > br.streamStart) {
        --br.position;
        br.bitBuffer |= BitWord(*br.position) << br.bitsLeft;
        br.bitsLeft += 8;
    }
}

// At least n bits buffered, refilling if needed; damaged when the stream
// runs out first.
VORMEX_ALWAYS_INLINE Status ensureBits(BitReader& br, unsigned n) {
    if (br.bitsLeft >= n) return Status::kOk;
    refill(br);
    VORMEX_REQUIRE(br.bitsLeft >= n);
    return Status::kOk;
}

// Drops the next n buffered bits (n <= bitsLeft).
VORMEX_ALWAYS_INLINE void dropUnchecked(BitReader& br, unsigned n) {
    br.bitBuffer >>= n;
    br.bitsLeft -= n;
}

// The next n buffered bits in stream order, first bit lowest
// (n < kWordBits, n <= bitsLeft).
VORMEX_ALWAYS_INLINE uint32_t takeInStreamOrderUnchecked(BitReader& br, unsigned n) {
    const auto bits = static_cast<uint32_t>(br.bitBuffer & ((BitWord(1) << n) - 1));
    dropUnchecked(br, n);
    return bits;
}

// The value of n bits in stream order (n <= 16), first bit most significant.
VORMEX_ALWAYS_INLINE uint32_t valueFromStreamOrder(uint32_t bits, unsigned n) {
    const uint32_t reversed =
        uint32_t(kByteReverse.values[bits & 0xFF]) << 8 | kByteReverse.values[(bits >> 8) & 0xFF];
    return reversed >> (16 - n);
}

// Reads an n-bit value of any width; a value wider than 32 bits keeps its
// low 32 bits.
VORMEX_ALWAYS_INLINE Status readValue(BitReader& br, unsigned n, uint32_t& value) {
    uint32_t v = 0;
    while (n > 16) {
        VORMEX_TRY(ensureBits(br, 16));
        v = (v << 16) | valueFromStreamOrder(takeInStreamOrderUnchecked(br, 16), 16);
        n -= 16;
    }
    VORMEX_TRY(ensureBits(br, n));
    value = (v << n) | valueFromStreamOrder(takeInStreamOrderUnchecked(br, n), n);
    return Status::kOk;
}

// Skips n bits of any count.
VORMEX_ALWAYS_INLINE Status skipBits(BitReader& br, unsigned n) {
    while (n != 0) {
        const unsigned chunk = n < 16 ? n : 16;
        VORMEX_TRY(ensureBits(br, chunk));
        dropUnchecked(br, chunk);
        n -= chunk;
    }
    return Status::kOk;
}

}  // namespace vormex

#endif

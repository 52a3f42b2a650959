// The PP20 decruncher.
//
// A crunched image is decoded backwards: the bit stream is read from its last
// byte (just below the trailer) towards byte 8, each byte from its lowest bit
// up, and the output is produced from the last destination byte down to the
// first. The stream is a sequence of literal runs (a count, then bytes of 8
// bits) and matches (a 2-bit selector, an offset and a length, copying from
// offset + 1 bytes above); a flag bit precedes each token except the match
// that directly follows a literal run.
//
// Why it is fast:
// - The bit buffer is one machine word holding the unread bits in reading
//   order from bit 0 up. Loading the word just below the read position
//   big-endian puts the stream's bits in exactly that order, so a refill is
//   one load, one byte swap and a shift, with no branch on how many bits are
//   wanted; afterwards at least wordBits - 8 bits are buffered, enough for a
//   whole token header with offsets of up to 16 bits.
// - Values are stored first bit most significant, so a value read from the
//   bottom of the buffer is bit-reversed: one or two look-ups in a 256-byte
//   table. The flag, the all-ones runs of count groups (one trailing-ones
//   count) and the selector with its choice bit (one 8-entry table) need no
//   reversal at all.
// - A fast loop keeps the reader and the output pointer in locals and reads
//   each token header unchecked while both ends are at least a token away.
//   A match header comes from one 8-entry table look-up and shifts that do
//   not wait on each other; short literal runs leave the buffer in one step
//   (a word store with the bits reversed within each byte on 64 bits, three
//   table look-ups on 32 bits); short matches copy one 8-byte word.
// - Long literal runs (seven bytes or more) stay in the fast loop, through
//   one call out of line that keeps their code out of its registers. From
//   sixteen bytes on they are moved straight from the stream at their
//   constant bit offset, sixteen bytes per step with SSE2 (shift and mask,
//   then three swap steps) or SSSE3 (shift and mask, then each nibble through
//   a byte shuffle), thirty-two per step with AVX2 (as SSSE3), or four bytes
//   per step through the reversal table without vectors; their limits are
//   checked once per run. The rest goes out a buffer word at a time.
// - Near the edges (the lowest stream bytes or output bytes, or offsets wider
//   than 16 bits) a careful path checks every read. All paths produce the
//   same bytes.
// Nothing is allocated and the image is never copied.
//
// Paths: ppDecodeImage takes the best literal-run path that the processor
// has, asked once through CPUID and kept in a constant (the processor does
// not change while the program runs); VORMEX_PATH_LIMIT caps it, so that the
// tests build the scalar, SSE2 and SSSE3 paths too. The vector code is compiled
// for its instruction set by function attributes only, so the i686 module
// runs on a processor without SSE2, where it takes the scalar path.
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

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#include <immintrin.h>
#define VX_HAVE_X86_VECTORS 1
#else
#define VX_HAVE_X86_VECTORS 0
#endif

#if defined(__GNUC__)
#define VX_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define VX_ALWAYS_INLINE inline
#endif

#ifndef VORMEX_BIT_WORD
#define VORMEX_BIT_WORD uintptr_t
#endif

// The highest vector path that ppDecodeImage may take (a DecodePath value);
// the tests build the library again with lower limits to run each path.
#ifndef VORMEX_PATH_LIMIT
#define VORMEX_PATH_LIMIT kPathAvx2
#endif

namespace {

// The bit buffer is a native word: 64 bits on x86_64, 32 bits on i686.
// VORMEX_BIT_WORD picks another width; the tests build the 32-bit one natively.
using BitWord = VORMEX_BIT_WORD;
constexpr unsigned kWordBits = sizeof(BitWord) * 8;
// Bits guaranteed in the buffer after a refill that found enough stream.
constexpr unsigned kRefillBits = kWordBits - 8;
// Widest offset that the unchecked token path reads.
constexpr unsigned kMaxFastWidth = 16;
// Literal bytes taken out of the buffer per word store.
constexpr unsigned kLiteralChunk = kRefillBits / 8;
// Literal runs at least this long go through the vector path, if any.
constexpr uint32_t kVectorRun = 16;

// Bits of a token header: flag, selector, choice bit, offset, first group.
constexpr unsigned tokenHeaderBits(unsigned maxWidth) {
    return 1 + 2 + 1 + (maxWidth > 7 ? maxWidth : 7) + 3;
}
static_assert(tokenHeaderBits(kMaxFastWidth) <= kRefillBits);

// Reading state of one call. The unread bits sit at the bottom of
// `bitBuffer`, next bit first; above the `bitsLeft` counted bits the buffer
// holds either zeros or the stream's next bits, so OR-ing those bits in again
// is harmless.
struct BitReader {
    BitWord bitBuffer;
    unsigned bitsLeft;
    const unsigned char* position;     // lowest byte fetched; the next is position[-1]
    const unsigned char* streamStart;  // byte 8 of the image: nothing below is stream
};

// What the first bits of a match (the flag if it has one, the selector and,
// for selector 3, the choice bit) say about the rest of its header, so that
// the fast loop takes the offset and the first length group with shifts that
// do not wait on each other.
struct MatchClass {
    uint32_t offsetMask;        // (1 << offset width) - 1
    unsigned char offsetShift;  // bits before the offset
    unsigned char valueShift;   // 16 - offset width
    unsigned char groupShift;   // bits before the first length group
    unsigned char groupMask;    // 7 when length groups follow the offset, else 0
    unsigned char headerBits;   // the whole header up to the first group's end
    unsigned char length;       // 2 to 4, or 5 plus the length groups
};

struct DecrunchState {
    BitReader reader;
    DecodePath path;
    bool matchNext;  // a literal run has just ended: the next token is a match without a flag
    unsigned char widths[4];
    // Indexed by the next three bits as they sit in the buffer: after a
    // literal run, and (flagged) after the flag bit of a lone match.
    MatchClass classes[8];
    MatchClass flaggedClasses[8];
    unsigned char* destination;
    uint32_t outputPosition;  // P: bytes not yet produced; the next store is at P - 1
    uint32_t decrunchedSize;
};

enum TokenResult { kMoreTokens, kComplete, kDamaged };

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

constexpr BitWord kOddBits = ~BitWord(0) / 3;      // 0x5555...
constexpr BitWord kPairBits = ~BitWord(0) / 5;     // 0x3333...
constexpr BitWord kNibbleBits = ~BitWord(0) / 17;  // 0x0F0F...

VX_ALWAYS_INLINE BitWord reverseBitsInBytes(BitWord x) {
    x = ((x >> 1) & kOddBits) | ((x & kOddBits) << 1);
    x = ((x >> 2) & kPairBits) | ((x & kPairBits) << 2);
    return ((x >> 4) & kNibbleBits) | ((x & kNibbleBits) << 4);
}

VX_ALWAYS_INLINE uint32_t loadBigEndian32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

VX_ALWAYS_INLINE BitWord byteSwap(BitWord x) {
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

VX_ALWAYS_INLINE BitWord loadBigEndian(const unsigned char* p) {
    BitWord w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::little) w = byteSwap(w);
    return w;
}

VX_ALWAYS_INLINE void storeBigEndian(unsigned char* p, BitWord w) {
    if constexpr (std::endian::native == std::endian::little) w = byteSwap(w);
    std::memcpy(p, &w, sizeof w);
}

// Tops the buffer up to at least kRefillBits bits from the word just below
// the read position; the caller knows that a whole word lies above byte 8.
VX_ALWAYS_INLINE void refillWord(BitReader& br) {
    br.bitBuffer |= loadBigEndian(br.position - sizeof(BitWord)) << br.bitsLeft;
    br.position -= (kWordBits - 1 - br.bitsLeft) >> 3;
    br.bitsLeft |= kRefillBits;
}

// Fills the buffer to at least kRefillBits bits, or with all that is left of
// the stream: a whole word while one fits above byte 8, below that single
// bytes.
VX_ALWAYS_INLINE void refill(BitReader& br) {
    if (br.position - br.streamStart >= static_cast<std::ptrdiff_t>(sizeof(BitWord))) {
        refillWord(br);
        return;
    }
    while (br.bitsLeft < kRefillBits && br.position > br.streamStart) {
        --br.position;
        br.bitBuffer |= BitWord(*br.position) << br.bitsLeft;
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

VX_ALWAYS_INLINE void consume(BitReader& br, unsigned n) {
    br.bitBuffer >>= n;
    br.bitsLeft -= n;
}

// The next n bits as they sit in the buffer, first bit lowest
// (n < kWordBits, n <= bitsLeft).
VX_ALWAYS_INLINE uint32_t takeRaw(BitReader& br, unsigned n) {
    const auto raw = static_cast<uint32_t>(br.bitBuffer & ((BitWord(1) << n) - 1));
    consume(br, n);
    return raw;
}

// Turns n raw bits (n <= 16) into their value, first bit most significant.
VX_ALWAYS_INLINE uint32_t valueOf(uint32_t raw, unsigned n) {
    const uint32_t reversed =
        uint32_t(kByteReverse.values[raw & 0xFF]) << 8 | kByteReverse.values[(raw >> 8) & 0xFF];
    return reversed >> (16 - n);
}

// Reads an n-bit value of any width, checking the stream; a value wider than
// 32 bits keeps its low 32 bits.
VX_ALWAYS_INLINE bool takeChecked(BitReader& br, unsigned n, uint32_t& value) {
    uint32_t v = 0;
    while (n > 16) {
        if (!need(br, 16)) return false;
        v = (v << 16) | valueOf(takeRaw(br, 16), 16);
        n -= 16;
    }
    if (!need(br, n)) return false;
    value = (v << n) | valueOf(takeRaw(br, n), n);
    return true;
}

// Adds the value of a run of `groupBits`-bit groups to `total`: groups of all
// ones continue the run, the first smaller group ends it. Whole runs of ones
// are counted with one trailing-ones count per buffer. Fails when the stream
// ends or the total passes `limit`, beyond which the token cannot fit.
VX_ALWAYS_INLINE bool addGroups(BitReader& br, unsigned groupBits, uint32_t& total,
                                uint32_t limit) {
    const uint32_t allOnes = (1u << groupBits) - 1;
    for (;;) {
        if (!need(br, groupBits)) return false;
        const unsigned ones = static_cast<unsigned>(std::countr_one(br.bitBuffer));
        const unsigned fullGroups = (ones < br.bitsLeft ? ones : br.bitsLeft) / groupBits;
        if (fullGroups == 0) {
            total += unsigned{kByteReverse.values[takeRaw(br, groupBits)]} >> (8 - groupBits);
            return total <= limit;
        }
        consume(br, fullGroups * groupBits);
        const uint64_t grown = uint64_t(total) + uint64_t(fullGroups) * allOnes;
        if (grown > limit) return false;
        total = static_cast<uint32_t>(grown);
    }
}

// Stores the literal bytes at the bottom of the buffer, first byte lowest,
// just below `out`, a whole word at once: reversing the bits within each byte
// and storing big-endian puts them in destination order. The word's lowest
// bytes are not yet final; later bytes overwrite them.
VX_ALWAYS_INLINE void storeLiteralWord(unsigned char* out, BitWord bits) {
    storeBigEndian(out - sizeof(BitWord), reverseBitsInBytes(bits));
}

// Stores the four literal bytes of `bits`, first byte lowest, below `out`.
VX_ALWAYS_INLINE void storeFourLiterals(unsigned char* out, uint32_t bits) {
    out[-1] = kByteReverse.values[bits & 0xFF];
    out[-2] = kByteReverse.values[(bits >> 8) & 0xFF];
    out[-3] = kByteReverse.values[(bits >> 16) & 0xFF];
    out[-4] = kByteReverse.values[bits >> 24];
}

// Moves the bulk of a long literal run four bytes at a time straight from
// the stream. Within a run every literal byte lies at the same bit offset
// from the stream's bytes, so each output word is the loaded word shifted by
// that constant offset, with the bits left over from the word before, and
// each of its bytes goes out through the reversal table. Leaves fewer than
// four bytes, or the last stream word, to the caller.
VX_ALWAYS_INLINE void storeLiteralBulk(BitReader& br, unsigned char*& out, uint32_t& count,
                                       const unsigned char* destination) {
    if (br.bitsLeft >= 32) {
        // Only with a 64-bit buffer: its lower half first.
        if (out - destination < 4) return;
        storeFourLiterals(out, static_cast<uint32_t>(br.bitBuffer));
        consume(br, 32);
        out -= 4;
        count -= 4;
    }
    const unsigned shift = br.bitsLeft;
    uint32_t carried = static_cast<uint32_t>(br.bitBuffer);
    // Limits checked once for the whole stretch that both ends can take.
    const auto streamWords = static_cast<uint32_t>((br.position - br.streamStart) / 4);
    const auto outputWords = static_cast<uint32_t>((out - destination) / 4);
    uint32_t words = count / 4;
    words = words < streamWords ? words : streamWords;
    words = words < outputWords ? words : outputWords;
    count -= 4 * words;
    // Two words per step, both loaded before either is stored, so that the
    // loads overlap; then the odd word.
    for (; words >= 2; words -= 2) {
        const uint32_t high = loadBigEndian32(br.position - 4);
        const uint32_t low = loadBigEndian32(br.position - 8);
        br.position -= 8;
        storeFourLiterals(out, carried | high << shift);
        carried = (high >> 1) >> (31 - shift);
        storeFourLiterals(out - 4, carried | low << shift);
        carried = (low >> 1) >> (31 - shift);
        out -= 8;
    }
    if (words != 0) {
        const uint32_t word = loadBigEndian32(br.position - 4);
        br.position -= 4;
        storeFourLiterals(out, carried | word << shift);
        carried = (word >> 1) >> (31 - shift);
        out -= 4;
    }
    br.bitBuffer = carried;
}

#if VX_HAVE_X86_VECTORS
// Long literal runs with vectors. Within a run every literal byte starts at
// the same bit offset `o` of the stream's bytes, so literal k is the byte at
// `a` - k shifted down by o with the low bits of the byte below it, bits
// reversed; it goes to out - 1 - k. Sixteen bytes per step: two overlapping
// loads give each byte and its lower neighbour in the same lane. `a` is the
// byte that holds the reader's next bit. The loads stay within [a - 16 *
// steps, a], the stores within [out - 16 * steps, out); the caller bounds
// `steps` by both ends.
struct LiteralLanes {
    __m128i highMask;  // per byte: the bits that survive the shift down by o
    __m128i lowMask;   // per byte: the bits that come from the byte below
    __m128i down;      // shift count o
    __m128i up;        // shift count 8 - o
};

__attribute__((target("sse2"))) inline LiteralLanes literalLanes(unsigned o) {
    return {_mm_set1_epi8(static_cast<char>(0xFFu >> o)),
            _mm_set1_epi8(static_cast<char>((0xFFu << (8 - o)) & 0xFFu)),
            _mm_cvtsi32_si128(static_cast<int>(o)), _mm_cvtsi32_si128(static_cast<int>(8 - o))};
}

// The 16 literal bytes whose first bits lie in the 16 bytes at `src`, in
// stream order (bits not yet reversed).
__attribute__((target("sse2"))) inline __m128i literalBits(const unsigned char* src,
                                                           const LiteralLanes& lanes) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i below = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src - 1));
    return _mm_or_si128(_mm_and_si128(_mm_srl_epi16(bytes, lanes.down), lanes.highMask),
                        _mm_and_si128(_mm_sll_epi16(below, lanes.up), lanes.lowMask));
}

__attribute__((target("sse2"))) void storeLiteralVectorsSse2(const unsigned char* a,
                                                             unsigned char* out, unsigned o,
                                                             uint32_t steps) {
    const LiteralLanes lanes = literalLanes(o);
    const __m128i odd = _mm_set1_epi8(0x55);
    const __m128i pairs = _mm_set1_epi8(0x33);
    const __m128i nibbles = _mm_set1_epi8(0x0F);
    for (; steps != 0; --steps) {
        a -= 16;
        out -= 16;
        __m128i x = literalBits(a + 1, lanes);
        x = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(x, 1), odd),
                         _mm_slli_epi16(_mm_and_si128(x, odd), 1));
        x = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(x, 2), pairs),
                         _mm_slli_epi16(_mm_and_si128(x, pairs), 2));
        x = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(x, 4), nibbles),
                         _mm_slli_epi16(_mm_and_si128(x, nibbles), 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
    }
}

// Each nibble's bits reversed, for a byte shuffle: the low nibble's into the
// high half, the high nibble's into the low half.
alignas(16) constexpr unsigned char kLowNibbleToHigh[16] = {
    0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10, 0x90, 0x50, 0xD0, 0x30, 0xB0, 0x70, 0xF0};
alignas(16) constexpr unsigned char kHighNibbleToLow[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                                                            0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};

// The same with SSSE3: each nibble reversed by one byte shuffle.
__attribute__((target("ssse3"))) void storeLiteralVectorsSsse3(const unsigned char* a,
                                                               unsigned char* out, unsigned o,
                                                               uint32_t steps) {
    const LiteralLanes lanes = literalLanes(o);
    const __m128i nibbles = _mm_set1_epi8(0x0F);
    const __m128i lowToHigh = _mm_load_si128(reinterpret_cast<const __m128i*>(kLowNibbleToHigh));
    const __m128i highToLow = _mm_load_si128(reinterpret_cast<const __m128i*>(kHighNibbleToLow));
    for (; steps != 0; --steps) {
        a -= 16;
        out -= 16;
        const __m128i x = literalBits(a + 1, lanes);
        const __m128i low = _mm_shuffle_epi8(lowToHigh, _mm_and_si128(x, nibbles));
        const __m128i high =
            _mm_shuffle_epi8(highToLow, _mm_and_si128(_mm_srli_epi16(x, 4), nibbles));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(low, high));
    }
}

// The same with AVX2, thirty-two bytes per step. Everything stays inside
// this one function, so no 256-bit value crosses a call.
__attribute__((target("avx2"))) void storeLiteralVectorsAvx2(const unsigned char* a,
                                                             unsigned char* out, unsigned o,
                                                             uint32_t steps) {
    const __m256i highMask = _mm256_set1_epi8(static_cast<char>(0xFFu >> o));
    const __m128i down = _mm_cvtsi32_si128(static_cast<int>(o));
    const __m128i up = _mm_cvtsi32_si128(static_cast<int>(8 - o));
    const __m256i nibbles = _mm256_set1_epi8(0x0F);
    const __m256i lowToHigh = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(kLowNibbleToHigh)));
    const __m256i highToLow = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(kHighNibbleToLow)));
    for (; steps != 0; --steps) {
        a -= 32;
        out -= 32;
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 1));
        const __m256i below = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
        // The bits below the shifted byte come from its neighbour: the
        // complement of the mask.
        const __m256i x =
            _mm256_or_si256(_mm256_and_si256(_mm256_srl_epi16(bytes, down), highMask),
                            _mm256_andnot_si256(highMask, _mm256_sll_epi16(below, up)));
        const __m256i low = _mm256_shuffle_epi8(lowToHigh, _mm256_and_si256(x, nibbles));
        const __m256i high =
            _mm256_shuffle_epi8(highToLow, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibbles));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_or_si256(low, high));
    }
}

// Which vector paths the processor has: SSE2 and SSSE3 from CPUID leaf 1,
// AVX2 from leaf 7 when the system also saves the 256-bit registers (OSXSAVE,
// and XCR0 holding the SSE and AVX state).
DecodePath detectPath() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return kPathScalar;
    if ((edx & bit_SSE2) == 0) return kPathScalar;
    if ((ecx & bit_SSSE3) == 0) return kPathSse2;
    if ((ecx & bit_OSXSAVE) == 0) return kPathSsse3;
    unsigned xcr0Low = 0;
    unsigned xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 6) != 6) return kPathSsse3;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return kPathSsse3;
    return (ebx & bit_AVX2) != 0 ? kPathAvx2 : kPathSsse3;
}
#else
DecodePath detectPath() {
    return kPathScalar;
}
#endif

// Moves a long literal run with vectors, sixteen bytes per step, and leaves
// the reader on the byte that holds the next bit. The last step may go past
// the run, loading stream bytes below it and storing bytes below it that
// later tokens overwrite, when both stay within their limits; near the edges
// only whole steps are taken and the rest is left to the caller.
VX_ALWAYS_INLINE void storeLiteralVectors(DecodePath path, BitReader& br, unsigned char*& out,
                                          uint32_t& count, const unsigned char* destination) {
#if VX_HAVE_X86_VECTORS
    const unsigned char* a = br.position + (br.bitsLeft + 7) / 8 - 1;
    const unsigned o = (0u - br.bitsLeft) & 7;
    const std::ptrdiff_t streamBytes = a - br.streamStart;
    const std::ptrdiff_t outputBytes = out - destination;
    const uint32_t step = path == kPathAvx2 ? 32 : 16;
    uint32_t steps = (count + step - 1) / step;
    uint32_t taken = count;
    const auto reach = static_cast<std::ptrdiff_t>(std::size_t{step} * steps);
    if (reach > streamBytes || reach > outputBytes) {
        if (streamBytes < static_cast<std::ptrdiff_t>(step)) return;
        const auto streamSteps = static_cast<std::size_t>(streamBytes) / step;
        steps = count / step;
        if (steps > streamSteps) steps = static_cast<uint32_t>(streamSteps);
        taken = step * steps;
    }
    if (path == kPathAvx2) {
        storeLiteralVectorsAvx2(a, out, o, steps);
    } else if (path == kPathSsse3) {
        storeLiteralVectorsSsse3(a, out, o, steps);
    } else {
        storeLiteralVectorsSse2(a, out, o, steps);
    }
    a -= taken;
    out -= taken;
    count -= taken;
    br.position = a;
    br.bitBuffer = BitWord(*a) >> o;
    br.bitsLeft = 8 - o;
#else
    (void)path, (void)br, (void)out, (void)count, (void)destination;
#endif
}

// Stores `count` literal bytes below `out`; the caller has checked that they
// fit above `destination`. False when the stream ends first.
VX_ALWAYS_INLINE bool storeLiterals(BitReader& br, unsigned char* out, uint32_t count,
                                    const unsigned char* destination, DecodePath path) {
    if (count >= kVectorRun && path != kPathScalar)
        storeLiteralVectors(path, br, out, count, destination);
    if (count >= 16) storeLiteralBulk(br, out, count, destination);
    while (count != 0 && out - destination >= static_cast<std::ptrdiff_t>(sizeof(BitWord))) {
        const unsigned chunk = count < kLiteralChunk ? count : kLiteralChunk;
        if (br.bitsLeft < chunk * 8) {
            refill(br);
            if (br.bitsLeft < chunk * 8) break;
        }
        storeLiteralWord(out, br.bitBuffer);
        consume(br, chunk * 8);
        out -= chunk;
        count -= chunk;
    }
    for (; count != 0; --count) {
        if (!need(br, 8)) return false;
        *--out = kByteReverse.values[takeRaw(br, 8)];
    }
    return true;
}

// Copies `length` bytes down to `out` from `offset` + 1 bytes above; `room`
// is the number of bytes below `out`. The caller has checked that the length
// fits in the room and that the first source byte has been produced.
VX_ALWAYS_INLINE void copyMatch(unsigned char* out, std::size_t room, uint32_t length,
                                uint32_t offset) {
    const std::size_t distance = std::size_t(offset) + 1;
    if (distance >= 8 && room >= 16 && room >= length + 7) {
        // Eight bytes at a time, top down: each word's source lies at least a
        // word above it and is final. Two words cover most matches without a
        // loop; what they write below the match, later tokens overwrite.
        unsigned char* const stop = out - length;
        std::memcpy(out - 8, out - 8 + distance, 8);
        std::memcpy(out - 16, out - 16 + distance, 8);
        for (out -= 16; out > stop;) {
            out -= 8;
            std::memcpy(out, out + distance, 8);
        }
    } else if (offset == 0) {
        std::memset(out - length, out[0], length);
    } else if (length >= 16 && room >= length + 7) {
        // A short pattern repeats with its distance as period, so once the
        // first whole multiple of it that spans a word is in place, the rest
        // copies a word at a time from that multiple above.
        const std::size_t step = (8 + distance - 1) / distance * distance;
        unsigned char* const stop = out - length;
        for (std::size_t i = 0; i < step; ++i) {
            --out;
            *out = out[distance];
        }
        while (out > stop) {
            out -= 8;
            std::memcpy(out, out + step, 8);
        }
    } else {
        for (uint32_t i = 0; i < length; ++i) {
            --out;
            *out = out[distance];
        }
    }
}

// Checks a match against the output, copies it and says what follows.
VX_ALWAYS_INLINE TokenResult applyMatch(DecrunchState& s, uint32_t length, uint32_t offset) {
    if (length > s.outputPosition) return kDamaged;
    if (offset >= s.decrunchedSize - s.outputPosition) return kDamaged;
    copyMatch(s.destination + s.outputPosition, s.outputPosition, length, offset);
    s.outputPosition -= length;
    return s.outputPosition == 0 ? kComplete : kMoreTokens;
}

// Reads a match header checking every field: selector, choice bit, offset
// and length groups.
VX_ALWAYS_INLINE bool readMatchChecked(DecrunchState& s, uint32_t& offset, uint32_t& length) {
    BitReader& br = s.reader;
    uint32_t selector;
    if (!takeChecked(br, 2, selector)) return false;
    if (selector < 3) {
        length = selector + 2;
        return takeChecked(br, s.widths[selector], offset);
    }
    uint32_t choice;
    if (!takeChecked(br, 1, choice)) return false;
    if (!takeChecked(br, choice ? s.widths[3] : 7u, offset)) return false;
    length = 5;
    return addGroups(br, 3, length, s.outputPosition);
}

// Decodes one token, a literal run with the match that follows it or a lone
// match, checking every read and every store. Used near the edges of the
// stream and of the output, for long literal runs and for wide offsets.
__attribute__((noinline)) TokenResult decodeTokenCareful(DecrunchState& s) {
    BitReader& br = s.reader;
    const bool afterRun = s.matchNext;
    s.matchNext = false;
    uint32_t flag = 1;
    if (!afterRun && !takeChecked(br, 1, flag)) return kDamaged;
    if (flag == 0) {
        uint32_t count = 1;
        if (!addGroups(br, 2, count, s.outputPosition)) return kDamaged;
        if (!storeLiterals(br, s.destination + s.outputPosition, count, s.destination, s.path))
            return kDamaged;
        s.outputPosition -= count;
        if (s.outputPosition == 0) return kComplete;
    }
    uint32_t offset;
    uint32_t length;
    if (!readMatchChecked(s, offset, length)) return kDamaged;
    return applyMatch(s, length, offset);
}

// The value of a 3-bit group from its bits as they sit in the buffer.
constexpr unsigned char kGroupValues[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A literal run's count as far as its first two groups tell it.
struct LiteralHead {
    unsigned char count;  // 1 to 6; 0 when the run goes on past two groups
    unsigned char bits;   // group bits taken
};

struct LiteralHeadTable {
    LiteralHead heads[16];
};

// Indexed by the four bits after the flag as they sit in the buffer.
constexpr LiteralHeadTable makeLiteralHeadTable() {
    LiteralHeadTable t{};
    for (unsigned raw = 0; raw < 16; ++raw) {
        const unsigned first = (raw & 1) << 1 | (raw >> 1 & 1);
        const unsigned second = (raw >> 2 & 1) << 1 | (raw >> 3 & 1);
        if (first < 3) {
            t.heads[raw] = {static_cast<unsigned char>(1 + first), 2};
        } else if (second < 3) {
            t.heads[raw] = {static_cast<unsigned char>(4 + second), 4};
        } else {
            t.heads[raw] = {0, 0};
        }
    }
    return t;
}

constexpr LiteralHeadTable kLiteralHeads = makeLiteralHeadTable();

// Stores the three literal bytes at the bottom of `bits` below `out`.
[[maybe_unused]] VX_ALWAYS_INLINE void storeThreeLiterals(unsigned char* out, BitWord bits) {
    out[-1] = kByteReverse.values[bits & 0xFF];
    out[-2] = kByteReverse.values[(bits >> 8) & 0xFF];
    out[-3] = kByteReverse.values[(bits >> 16) & 0xFF];
}

// A long literal run taken out of line, so that its code does not crowd the
// registers of the fast loop's short tokens: the reader after the run and
// the run's length, or a length of 0 when the image is damaged.
struct LongRun {
    BitReader reader;
    uint32_t count;
};

__attribute__((noinline)) LongRun takeLongRun(BitReader br, unsigned char* out,
                                              const unsigned char* destination, DecodePath path) {
    uint32_t count = 7;
    const auto room = static_cast<uint32_t>(out - destination);
    if (!addGroups(br, 2, count, room) || !storeLiterals(br, out, count, destination, path))
        return {br, 0};
    return {br, count};
}

// The fast loop stops this many bytes above byte 8 and above destination
// index 0: enough for every refill and store of one short token.
constexpr std::ptrdiff_t kStreamMargin = 8 * sizeof(BitWord);
constexpr std::ptrdiff_t kOutputMargin = 32;

// Decodes tokens while the stream and the output are far from their edges,
// with the reader and the output pointer in locals. Literal runs of up to six
// bytes and matches of any length are handled here; the header of each is
// read without checks because a refill guarantees its bits. Returns kDamaged,
// or kMoreTokens when the careful path must take the next token.
__attribute__((noinline)) TokenResult decodeFastTokens(DecrunchState& s) {
    BitReader br = s.reader;
    unsigned char* const destination = s.destination;
    unsigned char* out = destination + s.outputPosition;
    const unsigned char* const end = destination + s.decrunchedSize;
    const unsigned char* const streamLimit = br.streamStart + kStreamMargin;
    TokenResult result = kMoreTokens;
    while (br.position >= streamLimit && out - destination >= kOutputMargin) {
        refillWord(br);
        const MatchClass* c;
        if ((br.bitBuffer & 1) == 0) {
            const LiteralHead head = kLiteralHeads.heads[(br.bitBuffer >> 1) & 15];
            if (head.count == 0) {
                // A long run: its count goes on past two groups.
                consume(br, 5);
                const LongRun run = takeLongRun(br, out, destination, s.path);
                if (run.count == 0) {
                    result = kDamaged;
                    break;
                }
                br = run.reader;
                out -= run.count;
                // The match that follows, if the careful path must read it,
                // has no flag.
                if (br.position < streamLimit || out - destination < kOutputMargin) {
                    s.matchNext = out != destination;
                    break;
                }
            } else {
                consume(br, 1u + head.bits);
                if (br.bitsLeft < 8u * head.count) refillWord(br);
                if constexpr (kLiteralChunk >= 6) {
                    storeLiteralWord(out, br.bitBuffer);
                    consume(br, 8u * head.count);
                    out -= head.count;
                } else {
                    // Three bytes through the table whatever the count up to
                    // three, the extra bytes being overwritten later; runs of
                    // four to six, which are rare, take a second step.
                    const unsigned first = head.count < 3 ? head.count : 3;
                    storeThreeLiterals(out, br.bitBuffer);
                    consume(br, 8 * first);
                    out -= first;
                    if (head.count > 3) {
                        refillWord(br);
                        storeThreeLiterals(out, br.bitBuffer);
                        consume(br, 8 * (head.count - first));
                        out -= head.count - first;
                    }
                }
            }
            refillWord(br);
            c = &s.classes[br.bitBuffer & 7];
        } else {
            c = &s.flaggedClasses[(br.bitBuffer >> 1) & 7];
        }
        const BitWord bits = br.bitBuffer;
        consume(br, c->headerBits);
        const auto rawOffset = static_cast<uint32_t>(bits >> c->offsetShift) & c->offsetMask;
        const uint32_t offset = valueOf(rawOffset, 16) >> c->valueShift;
        // The first length group of a long match is taken without a branch
        // on the class; only a group of all ones goes on to the loop.
        const uint32_t group = kGroupValues[(bits >> c->groupShift) & 7] & c->groupMask;
        uint32_t length = c->length + group;
        const auto room = static_cast<std::size_t>(out - destination);
        if (group == 7 && !addGroups(br, 3, length, static_cast<uint32_t>(room))) {
            result = kDamaged;
            break;
        }
        if (length > room || offset >= static_cast<std::size_t>(end - out)) {
            result = kDamaged;
            break;
        }
        if (offset >= 7 && length <= 8) {
            // The common short match: one word whose source lies at least a
            // word above; what it writes below the match is overwritten later.
            std::memcpy(out - 8, out - 8 + offset + 1, 8);
        } else {
            copyMatch(out, room, length, offset);
        }
        out -= length;
    }
    s.reader = br;
    s.outputPosition = static_cast<uint32_t>(out - destination);
    return result;
}

VX_ALWAYS_INLINE bool skipBits(BitReader& br, unsigned count) {
    while (count != 0) {
        const unsigned chunk = count < 16 ? count : 16;
        uint32_t ignored;
        if (!takeChecked(br, chunk, ignored)) return false;
        count -= chunk;
    }
    return true;
}

}  // namespace

int ppDecodeImageOnPath(const unsigned char* image, unsigned char* destination,
                        uint32_t imageLength, uint32_t decrunchedSize, DecodePath path) {
    if (imageLength < PP_MIN_IMAGE_LENGTH) return PPERR_DATA;
    if (decrunchedSize == 0) return 0;

    DecrunchState s;
    s.reader = BitReader{0, 0, image + imageLength - 4, image + 8};
    s.path = path;
    s.matchNext = false;
    std::memcpy(s.widths, image + 4, 4);
    for (unsigned raw = 0; raw < 8; ++raw) {
        // The first bit read sits lowest: selector high bit, low bit, choice.
        const unsigned selector = (raw & 1) << 1 | (raw >> 1 & 1);
        const bool choice = (raw >> 2 & 1) != 0;
        const unsigned width = selector < 3 ? s.widths[selector] : choice ? s.widths[3] : 7u;
        for (unsigned flagBits = 0; flagBits < 2; ++flagBits) {
            MatchClass& c = flagBits != 0 ? s.flaggedClasses[raw] : s.classes[raw];
            const unsigned offsetShift = flagBits + (selector < 3 ? 2 : 3);
            // Only the fast loop reads these, and only for widths up to 16.
            c.offsetMask = width <= kMaxFastWidth ? (1u << width) - 1 : 0;
            c.offsetShift = static_cast<unsigned char>(offsetShift);
            c.valueShift = static_cast<unsigned char>(width <= kMaxFastWidth ? 16 - width : 0);
            c.groupShift = static_cast<unsigned char>(offsetShift + width);
            c.groupMask = selector < 3 ? 0 : 7;
            c.headerBits = static_cast<unsigned char>(offsetShift + width + (selector < 3 ? 0 : 3));
            c.length = static_cast<unsigned char>(selector < 3 ? selector + 2 : 5);
        }
    }
    s.destination = destination;
    s.outputPosition = decrunchedSize;
    s.decrunchedSize = decrunchedSize;

    unsigned maxWidth = 0;
    for (unsigned char w : s.widths) maxWidth = w > maxWidth ? w : maxWidth;
    // Offsets wider than the fast loop reads leave every token to the
    // careful path.
    const bool fast = maxWidth <= kMaxFastWidth;

    if (!skipBits(s.reader, image[imageLength - 1])) return PPERR_DATA;
    for (;;) {
        if (fast) {
            if (decodeFastTokens(s) == kDamaged) return PPERR_DATA;
            if (s.outputPosition == 0) return 0;
        }
        const TokenResult r = decodeTokenCareful(s);
        if (r == kComplete) return 0;
        if (r == kDamaged) return PPERR_DATA;
    }
}

DecodePath ppBestPath() {
    // Chosen once: the processor's features do not change while the
    // program runs.
    static const DecodePath best = detectPath();
    return best < VORMEX_PATH_LIMIT ? best : static_cast<DecodePath>(VORMEX_PATH_LIMIT);
}

int ppDecodeImage(const unsigned char* image, unsigned char* destination, uint32_t imageLength,
                  uint32_t decrunchedSize) {
    return ppDecodeImageOnPath(image, destination, imageLength, decrunchedSize, ppBestPath());
}

void VORMEX_API ppDecrunchBuffer(const unsigned char* image, unsigned char* destination,
                                 uint32_t imageLength, uint32_t decrunchedSize) {
    ppDecodeImage(image, destination, imageLength, decrunchedSize);
}

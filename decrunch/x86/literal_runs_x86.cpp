// Sixteen literal bytes per step: two overlapping loads give each byte and
// its lower neighbour in the same lane; a shift and a mask put each literal's
// bits together, which are then reversed within each byte: by three swap
// steps with SSE2, by a byte shuffle per nibble with SSSE3 and AVX2.
#include "decrunch/x86/literal_runs_x86.h"

#include "decrunch/config.h"

#if VORMEX_X86_VECTORS
#include <immintrin.h>

#include <cstdint>

namespace vormex {
namespace {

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

__attribute__((target("sse2"))) void storeLiteralRunSse2(const unsigned char* a, unsigned char* out,
                                                         unsigned o, uint32_t steps) {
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

__attribute__((target("ssse3"))) void storeLiteralRunSsse3(const unsigned char* a,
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

// Everything stays inside this one function, so no 256-bit value crosses a
// call.
__attribute__((target("avx2"))) void storeLiteralRunAvx2(const unsigned char* a, unsigned char* out,
                                                         unsigned o, uint32_t steps) {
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

}  // namespace

const LiteralRunKernel kLiteralRunsSse2 = {storeLiteralRunSse2, 4};
const LiteralRunKernel kLiteralRunsSsse3 = {storeLiteralRunSsse3, 4};
const LiteralRunKernel kLiteralRunsAvx2 = {storeLiteralRunAvx2, 5};

}  // namespace vormex

#endif

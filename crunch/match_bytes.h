// How the finders read the bytes: the two-byte key, the three-byte hash and
// the length of a common prefix, eight bytes a step. Every finder uses them:
// level 1's candidates (lazy_parse.cpp), the hash finder, the tree finder and
// the table search's estimate (table_model.cpp).
#ifndef VORMEX_CRUNCH_MATCH_BYTES_H
#define VORMEX_CRUNCH_MATCH_BYTES_H

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vormex {

// No position: an empty entry of a finder's table of positions.
inline constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

// The width of the finders' three-byte hash.
inline constexpr unsigned kHash3Bits = 16;

// The two or eight bytes at p in the machine's order.
inline uint32_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The two bytes at p as a 16-bit key.
inline uint32_t key2(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}

// A kBits-bit hash of three bytes, held in v with the first lowest.
template <unsigned kBits>
uint32_t hash24(uint32_t v) {
    return (v * 0x9E3779B1u) >> (32 - kBits);
}

// A kBits-bit hash of the three bytes at p.
template <unsigned kBits>
uint32_t hash3(const uint8_t* p) {
    return hash24<kBits>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16);
}

// The same hash read in one load, where p holds four bytes.
template <unsigned kBits>
uint32_t hash3Of4(const uint8_t* p) {
    if constexpr (std::endian::native != std::endian::little) {
        return hash3<kBits>(p);
    } else {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return hash24<kBits>(v & 0xFFFFFFu);
    }
}

// How far a and b agree, counted from `start` (where they are known to
// agree so far) up to `limit`; both must hold `limit` bytes.
inline __attribute__((always_inline)) uint32_t commonLength(const uint8_t* a, const uint8_t* b,
                                                            uint32_t start, uint32_t limit) {
    uint32_t n = start;
#if defined(__SSE2__)
    // Sixteen bytes a step where the processor has the vectors for them.
    while (n + 16 <= limit) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n));
        const auto differ =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu;
        if (differ != 0) return n + static_cast<uint32_t>(__builtin_ctz(differ));
        n += 16;
    }
#endif
    while (n + 8 <= limit) {
        const uint64_t diff = load64(a + n) ^ load64(b + n);
        if (diff != 0) return n + static_cast<uint32_t>(__builtin_ctzll(diff) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

}  // namespace vormex

#endif

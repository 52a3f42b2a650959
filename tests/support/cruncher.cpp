// Test-only PP20 cruncher.
//
// The decruncher produces its output from the last byte down and copies
// matches from above, so the cruncher parses the data reversed: position i of
// the reversed data is original index size - 1 - i, and a match at distance
// d + 1 back in reversed terms is one with offset d. The parse is greedy over
// hash chains of three-byte prefixes, plus the most recent two-byte prefix
// for the length-2 class. Bits are collected in reading order and the stream
// is laid out so that the first bit read is bit 0 of the byte just below the
// trailer.
#include "tests/support/cruncher.h"

#include <algorithm>
#include <cstring>

namespace pptest {
namespace {

// Bits in reading order, packed so that bit k sits at bit k % 8 of byte k / 8;
// the stream is these bytes reversed.
struct BitSequence {
    std::vector<uint8_t> bytes;
    uint64_t count = 0;

    void put(unsigned bit) {
        if (count % 8 == 0) bytes.push_back(0);
        bytes.back() = static_cast<uint8_t>(bytes.back() | ((bit & 1u) << (count % 8)));
        ++count;
    }
    // `width` bits of `value`, most significant first; bits above 64 are 0.
    void putValue(uint64_t value, unsigned width) {
        for (unsigned i = width; i-- > 0;)
            put(i < 64 ? static_cast<unsigned>(value >> i) & 1u : 0u);
    }
    // A run of groups: all-ones groups while the rest is at least their value.
    void putGroups(uint64_t rest, unsigned groupBits) {
        const uint64_t allOnes = (1u << groupBits) - 1;
        for (; rest >= allOnes; rest -= allOnes) putValue(allOnes, groupBits);
        putValue(rest, groupBits);
    }
};

void putSkipBits(BitSequence& seq, unsigned skipCount, uint8_t padding) {
    for (unsigned i = 0; i < skipCount; ++i) seq.put(unsigned{padding} >> (i % 8));
}

std::vector<uint8_t> finishImage(BitSequence& seq, const unsigned char widths[4],
                                 uint32_t decrunchedSize, unsigned char skipCount,
                                 uint8_t padding) {
    // The unread high bits of the lowest stream byte.
    for (unsigned i = 0; seq.count % 8 != 0; ++i) seq.put(unsigned{padding} >> (i % 8));
    std::vector<uint8_t> image(8 + seq.bytes.size() + 4);
    const uint8_t magic[4] = {0x50, 0x50, 0x32, 0x30};
    std::memcpy(image.data(), magic, 4);
    std::memcpy(image.data() + 4, widths, 4);
    std::reverse_copy(seq.bytes.begin(), seq.bytes.end(), image.begin() + 8);
    image.resize(8 + seq.bytes.size());
    image.push_back(static_cast<uint8_t>(decrunchedSize >> 16));
    image.push_back(static_cast<uint8_t>(decrunchedSize >> 8));
    image.push_back(static_cast<uint8_t>(decrunchedSize));
    image.push_back(skipCount);
    return image;
}

uint64_t maxOffset(unsigned width) {
    return width >= 32 ? 0xFFFFFFFFull : (uint64_t(1) << width) - 1;
}

struct Match {
    uint32_t length = 0;
    uint32_t offset = 0;
    unsigned selector = 0;
    unsigned choice = 0;
};

// Longest length of this match that one of the four classes can carry.
Match encodable(uint32_t length, uint32_t offset, const unsigned char widths[4]) {
    Match m;
    m.offset = offset;
    if (length >= 5 && (offset <= 127 || offset <= maxOffset(widths[3]))) {
        m.length = length;
        m.selector = 3;
        m.choice = offset <= maxOffset(widths[3]) ? 1 : 0;
        return m;
    }
    for (unsigned selector = 3; selector-- > 0;) {
        const uint32_t classLength = selector + 2;
        if (length >= classLength && offset <= maxOffset(widths[selector])) {
            m.length = classLength;
            m.selector = selector;
            return m;
        }
    }
    m.length = 0;
    return m;
}

}  // namespace

std::vector<uint8_t> layoutImage(const std::vector<bool>& bits, const unsigned char widths[4],
                                 uint32_t decrunchedSize, unsigned char skipCount,
                                 uint8_t padding) {
    BitSequence seq;
    putSkipBits(seq, skipCount, padding);
    for (bool b : bits) seq.put(b ? 1u : 0u);
    return finishImage(seq, widths, decrunchedSize, skipCount, padding);
}

std::vector<uint8_t> crunch(const uint8_t* data, std::size_t size, const CrunchOptions& options) {
    const std::vector<uint8_t> reversed(std::make_reverse_iterator(data + size),
                                        std::make_reverse_iterator(data));
    const std::size_t n = reversed.size();
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    constexpr unsigned kHashBits = 16;
    std::vector<uint32_t> head3(std::size_t(1) << kHashBits, kNone);
    std::vector<uint32_t> head2(65536, kNone);
    std::vector<uint32_t> previous(n, kNone);

    auto hash3 = [&](std::size_t i) {
        const uint32_t v = uint32_t(reversed[i]) | uint32_t(reversed[i + 1]) << 8 |
                           uint32_t(reversed[i + 2]) << 16;
        return (v * 2654435761u) >> (32 - kHashBits);
    };
    auto hash2 = [&](std::size_t i) {
        return uint32_t(reversed[i]) | uint32_t(reversed[i + 1]) << 8;
    };
    auto insert = [&](std::size_t i) {
        if (i + 3 <= n) {
            const uint32_t h = hash3(i);
            previous[i] = head3[h];
            head3[h] = static_cast<uint32_t>(i);
        }
        if (i + 2 <= n) head2[hash2(i)] = static_cast<uint32_t>(i);
    };
    auto commonLength = [&](std::size_t from, std::size_t at) {
        std::size_t len = 0;
        while (at + len < n && reversed[from + len] == reversed[at + len]) ++len;
        return static_cast<uint32_t>(len);
    };
    auto consider = [&](Match& best, std::size_t candidate, std::size_t at) {
        const uint64_t offset = at - candidate - 1;
        if (offset > 0xFFFFFFFFull) return;
        const Match m =
            encodable(commonLength(candidate, at), static_cast<uint32_t>(offset), options.widths);
        if (m.length > best.length) best = m;
    };
    auto findMatch = [&](std::size_t at) {
        Match best;
        if (options.searchDepth == 0 || at == 0 || at + 2 > n) return best;
        if (at + 3 <= n) {
            uint32_t candidate = head3[hash3(at)];
            for (unsigned depth = 0; candidate != kNone && depth < options.searchDepth; ++depth) {
                consider(best, candidate, at);
                candidate = previous[candidate];
            }
        }
        if (best.length < 2 && head2[hash2(at)] != kNone) consider(best, head2[hash2(at)], at);
        return best;
    };

    BitSequence seq;
    putSkipBits(seq, options.skipCount, options.padding);
    std::size_t literalStart = 0;
    bool pendingLiterals = false;
    auto flushLiterals = [&](std::size_t end) {
        seq.put(0);
        seq.putGroups(end - literalStart - 1, 2);
        for (std::size_t i = literalStart; i < end; ++i) seq.putValue(reversed[i], 8);
        pendingLiterals = false;
    };

    // Greedy with one step of lazy evaluation: a match is put off by a
    // literal when the next position starts a longer one.
    auto literal = [&](std::size_t at) {
        if (!pendingLiterals) literalStart = at;
        pendingLiterals = true;
    };
    std::size_t at = 0;
    Match current;
    while (at < n) {
        if (current.length == 0) {
            literal(at);
            insert(at);
            ++at;
            current = findMatch(at);
            continue;
        }
        insert(at);
        const Match next = findMatch(at + 1);
        if (next.length > current.length) {
            literal(at);
            ++at;
            current = next;
            continue;
        }
        if (pendingLiterals) {
            flushLiterals(at);
        } else {
            seq.put(1);
        }
        seq.putValue(current.selector, 2);
        if (current.selector == 3) {
            seq.put(current.choice);
            seq.putValue(current.offset, current.choice ? options.widths[3] : 7u);
            seq.putGroups(current.length - 5, 3);
        } else {
            seq.putValue(current.offset, options.widths[current.selector]);
        }
        for (uint32_t k = 1; k < current.length; ++k) insert(at + k);
        at += current.length;
        current = findMatch(at);
    }
    if (pendingLiterals) flushLiterals(n);
    return finishImage(seq, options.widths, static_cast<uint32_t>(size), options.skipCount,
                       options.padding);
}

}  // namespace pptest

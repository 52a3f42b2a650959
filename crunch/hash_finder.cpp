// The hash finder of levels 2 to 7: hash tables in place of the tree
// finder's binary trees, for the shortest path of shortest_path_parse.cpp.
//
// For each position it looks up the last position of the same two bytes
// (the nearest length-2 match, as the tree finder does), the last position
// whose three bytes hash alike, and a chain of earlier positions whose four
// bytes hash alike, walked at most `probes` links deep. Each candidate met
// fills the classes it can serve: the nearest ones for lengths 3 and 4, the
// longest within 128 and within 2^w3 for long matches. Inside a long match
// the positions are not searched again: each takes the match one byte
// shorter at the same distance, which keeps the ends of the long windows in
// order for the parse's queues. The matches are true ones, not always the
// best ones, so the parse over them is near the optimum, not at it. The
// chain links walked per position are the level's depth (levels.h).
#include "crunch/hash_finder.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <new>

#include "crunch/match_bytes.h"

namespace vormex {
namespace {

constexpr uint32_t kNone = kNoPosition;
// Compares stop here; a longer repeat is found again where this one ends.
constexpr uint32_t kCompareCap = kLongestStep;
// A long match at least this long is followed without searching inside it.
constexpr uint32_t kFollowLength = 16;

uint32_t hash4(const uint8_t* p) {
    return (static_cast<uint32_t>(load64(p)) * 0x9E3779B1u) >> (32 - kHash3Bits);
}

// The first seven bytes at p (the eighth shifted out), hashed: a long
// repeat that the four-byte chain, full of short ones, does not reach.
uint32_t hash7(const uint8_t* p) {
    return static_cast<uint32_t>(((load64(p) << 8) * 0xCF1BBCDCBBull) >> (64 - kHash3Bits));
}

// Fills the classes a match of `length` bytes at `distance` can serve.
inline void offer(PositionMatches& pm, const Windows& w, uint32_t length, uint32_t distance) {
    const auto offset = static_cast<uint16_t>(distance - 1);
    if (length >= 3 && pm.offset3 == kNoMatch && distance <= w.length3) pm.offset3 = offset;
    if (length >= 4 && pm.offset4 == kNoMatch && distance <= w.length4) pm.offset4 = offset;
    if (length >= format::kShortestLongMatch) {
        if (distance <= w.longShort && length > pm.shortLength) {
            pm.shortLength = length;
            pm.shortOffset = offset;
        }
        if (distance <= w.longWide && length > pm.wideLength) {
            pm.wideLength = length;
            pm.wideOffset = offset;
        }
    }
}

inline void insertTail(const ParseInput& in, HashTables& t, uint32_t i) {
    const uint8_t* s = in.data + i;
    t.last2[key2(s)] = i;
    t.head3[hash3<kHash3Bits>(s)] = i;
    uint32_t& head = t.head4[hash4(s)];
    t.previous[i & t.slotMask] = head;
    head = i;
    t.head7[hash7(s)] = i;
}

// A run of one byte at i, which the hashes miss: they find the tail of the
// run before, whatever its length. From the run's first byte, the nearest
// earlier run of that byte at least as long; from any byte of it, the
// nearest run that the byte after it ends, where the copy may go on past
// the run. Both are checked against the bytes.
void offerRuns(const ParseInput& in, HashTables& t, uint32_t i, uint32_t maxLength,
               PositionMatches& pm) {
    const uint8_t* data = in.data;
    const uint8_t* s = data + i;
    const uint32_t window = searchReach(in.windows);
    uint32_t run = 2;
    while (run < maxLength && s[run] == s[0]) ++run;
    uint32_t back = 0;
    while (back < i && back < kRunClasses && data[i - 1 - back] == s[0]) ++back;
    uint32_t* ends = t.runEnd.get() + std::size_t{s[0]} * kRunClasses;
    const auto measure = [&](uint32_t from) {
        if (from >= i || i - from > window) return;
        const uint32_t length = commonLength(s, data + from, 0, maxLength);
        if (length >= 3) offer(pm, in.windows, length, i - from);
    };
    if (back == 0) {
        const uint32_t kept = std::min(run, kRunClasses);
        const uint32_t end = ends[kept - 1];
        if (end != 0) measure(end - kept);
    }
    if (run < maxLength) {
        const uint32_t last = t.last2[key2(s + run - 1)];
        if (last != kNone && last >= run - 1) measure(last - (run - 1));
    }
    const uint32_t kept = std::min(run + back, kRunClasses);
    for (uint32_t k = 0; k < kept; ++k) ends[k] = i + run;
}

}  // namespace

bool makeHashTables(HashTables& t, const Windows& w) {
    t.last2.reset(new (std::nothrow) uint32_t[65536]);
    t.head3.reset(new (std::nothrow) uint32_t[std::size_t{1} << kHash3Bits]);
    t.head4.reset(new (std::nothrow) uint32_t[std::size_t{1} << kHash3Bits]);
    t.head7.reset(new (std::nothrow) uint32_t[std::size_t{1} << kHash3Bits]);
    const uint32_t slots = std::bit_ceil(searchReach(w));
    t.previous.reset(new (std::nothrow) uint32_t[2 * std::size_t{slots}]);
    t.runEnd.reset(new (std::nothrow) uint32_t[256 * kRunClasses]());
    if (!t.last2 || !t.head3 || !t.head4 || !t.head7 || !t.previous || !t.runEnd) return false;
    std::fill_n(t.last2.get(), 65536, kNone);
    std::fill_n(t.head3.get(), std::size_t{1} << kHash3Bits, kNone);
    std::fill_n(t.head4.get(), std::size_t{1} << kHash3Bits, kNone);
    std::fill_n(t.head7.get(), std::size_t{1} << kHash3Bits, kNone);
    t.slotMask = 2 * slots - 1;
    return true;
}

int findMatchesHashed(const ParseInput& in, HashTables& t, uint32_t begin, uint32_t end,
                      PositionMatches* out, uint32_t probes, ProgressState& progress) {
    const uint32_t n = in.size;
    const Windows& w = in.windows;
    const uint32_t window = searchReach(w);
    const uint8_t* data = in.data;
    out -= begin;

    // Positions from which eight bytes can be read; the last few take the
    // plain way below.
    const uint32_t searched = std::min(end, n >= 8 ? n - 7 : 0);
    uint32_t i = begin;
    while (i < searched) {
        if (!reportProgress(progress, i)) return PPERR_ABORTED;
        PositionMatches pm = kNoMatches;
        const uint8_t* s = data + i;
        const uint32_t maxLength = std::min(end - i, kCompareCap);
        // All four heads are read before any is used, so that their loads
        // overlap.
        uint32_t& last2 = t.last2[key2(s)];
        uint32_t& head3 = t.head3[hash3<kHash3Bits>(s)];
        uint32_t& head4 = t.head4[hash4(s)];
        uint32_t& head7 = t.head7[hash7(s)];
        const uint32_t near2 = last2;
        const uint32_t near3 = head3;
        const uint32_t near7 = head7;
        uint32_t j = head4;
        last2 = i;
        head3 = i;
        head4 = i;
        head7 = i;
        t.previous[i & t.slotMask] = j;
        if (near2 != kNone && i - near2 <= w.length2 && maxLength >= 2)
            pm.offset2 = static_cast<uint16_t>(i - near2 - 1);
        if (near3 != kNone && near3 != j && i - near3 <= window) {
            const uint32_t length = commonLength(s, data + near3, 0, maxLength);
            if (length >= 3) offer(pm, w, length, i - near3);
        }
        if (near7 != kNone && near7 != near3 && near7 != j && i - near7 <= window) {
            const uint32_t length = commonLength(s, data + near7, 0, maxLength);
            if (length >= 3) offer(pm, w, length, i - near7);
        }
        if (s[0] == s[1]) offerRuns(in, t, i, maxLength, pm);
        for (uint32_t k = 0; k < probes && j != kNone && i - j <= window; ++k) {
            const uint32_t length = commonLength(s, data + j, 0, maxLength);
            if (length >= 3) offer(pm, w, length, i - j);
            const uint32_t older = t.previous[j & t.slotMask];
            if (older == kNone || older >= j) break;
            j = older;
        }
        out[i] = pm;
        ++i;

        if (pm.wideLength < kFollowLength) continue;
        // Follow the match to five bytes before its end.
        const uint32_t matchEnd = i - 1 + pm.wideLength;
        const uint32_t wideDistance = uint32_t{pm.wideOffset} + 1;
        const uint32_t shortEnd = i - 1 + pm.shortLength;
        for (; i + format::kShortestLongMatch <= matchEnd && i < searched; ++i) {
            PositionMatches f = kNoMatches;
            const uint8_t* p = data + i;
            const uint32_t& l2 = t.last2[key2(p)];
            if (l2 != kNone && i - l2 <= w.length2) f.offset2 = static_cast<uint16_t>(i - l2 - 1);
            offer(f, w, matchEnd - i, wideDistance);
            if (shortEnd >= i + format::kShortestLongMatch && shortEnd - i > f.shortLength) {
                f.shortLength = shortEnd - i;
                f.shortOffset = pm.shortOffset;
            }
            insertTail(in, t, i);
            out[i] = f;
        }
    }
    // The last few positions, too close to the end for the hashes' eight-byte
    // loads: length-2 matches from the table, longer ones by a plain look
    // back over the window, nearest first (at most seven positions).
    for (; i < end; ++i) {
        PositionMatches pm = kNoMatches;
        if (i + 2 <= end) {
            uint32_t& last2 = t.last2[key2(data + i)];
            if (last2 != kNone && i - last2 <= w.length2)
                pm.offset2 = static_cast<uint16_t>(i - last2 - 1);
            last2 = i;
        }
        const uint32_t reach = std::min(i, window);
        for (uint32_t d = 1; d <= reach && i + 3 <= end; ++d) {
            const uint32_t length = commonLength(data + i, data + i - d, 0, end - i);
            if (length >= 3) offer(pm, w, length, d);
        }
        out[i] = pm;
    }
    return 0;
}

}  // namespace vormex

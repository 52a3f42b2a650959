// The exact match finder: binary trees over the reversed source.
//
// Positions whose next three bytes hash alike form one binary search tree,
// ordered by the bytes that follow them and, from the root down, by age: the
// root is the newest position. Looking up a position walks from the root
// towards the place the position belongs and puts it there as the new root
// (the walk splits the tree into the part below and the part above it).
// Every position met on the way is nearer than the ones below it, and the
// nearest position that shares at least k bytes with the current one is
// always met, for every k (it is the newest of a range of the order that
// holds the current position, so no newer one lies between them). Recording
// each position met that matches longer than all before it gives the
// nearest match of every length, hence the longest match of every window.
// Positions beyond the reach (the widest window but length 2's, 2^w3 for
// a rising table) are cut off as the walk reaches them. The
// exact walk has no depth limit; a bounded one (level 8) drops the
// part of the tree below the place where it stops.
//
// Comparisons stop at kCap = 2 * reach bytes, and a position that matches the
// current one that far is replaced by it. This loses nothing: when two
// positions within the reach both match at least twice it, their distances
// are periods of those bytes, hence (by the theorem of Fine and Wilf) so is
// their greatest common divisor, and both matches end at the same byte. So a
// match capped at kCap is extended once by comparing on, and every other
// capped match of the same position ends at the same place. The end found is
// kept: while it lies kCap or more ahead, a capped match ends there without
// a comparison, and the tree walk takes its length at that distance without
// one. A run of one byte over 16 MiB so costs a few steps per position.
// A longest match that is not capped ends exactly where it was found to, so
// its end is kept too, and the next walk takes the length at its distance,
// one less, without comparing the long prefix again.
//
// Length-2 matches come from a table of the last position of every two-byte
// prefix: the nearest such match is the one needed.
#include "crunch/match_finder.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <new>

#include "crunch/compare.h"

namespace vormex {
namespace {

constexpr unsigned kHashBits = 16;
constexpr uint32_t kNone = 0xFFFFFFFFu;

}  // namespace

int findMatches(const ParseInput& in, PositionMatches* out, uint32_t depth,
                ProgressState& progress) {
    const uint32_t n = in.size;
    const Windows& w = in.windows;
    const uint32_t window = searchReach(w);
    const uint32_t cap = 2 * window;
    // Twice the window, so that the slot of a position exactly one window
    // back is not the current one's.
    const uint32_t slots = std::bit_ceil(window);
    const uint32_t slotMask = 2 * slots - 1;
    std::unique_ptr<uint32_t[]> roots(new (std::nothrow) uint32_t[std::size_t{1} << kHashBits]);
    std::unique_ptr<uint32_t[]> last2(new (std::nothrow) uint32_t[65536]);
    std::unique_ptr<uint32_t[]> children(new (std::nothrow) uint32_t[4 * std::size_t{slots}]);
    if (!roots || !last2 || !children) return PPERR_NOMEM;
    std::fill_n(roots.get(), std::size_t{1} << kHashBits, kNone);
    std::fill_n(last2.get(), 65536, kNone);

    const uint8_t* data = in.data;
    // The end of the last capped match and its distance.
    uint32_t knownEnd = 0;
    uint32_t knownDistance = 0;

    for (uint32_t i = 0; i < n; ++i) {
        if (!reportProgress(progress, i)) return PPERR_ABORTED;
        // Built in a local: the tree's stores through pointers could
        // otherwise alias it and keep it out of registers.
        PositionMatches pm = kNoMatches;
        if (i + 2 > n) {
            out[i] = pm;
            continue;
        }
        const uint32_t key = key2(data + i);
        if (last2[key] != kNone && i - last2[key] <= w.length2)
            pm.offset2 = static_cast<uint16_t>(i - last2[key] - 1);
        last2[key] = i;
        if (i + 3 > n) {
            out[i] = pm;
            continue;
        }

        const uint8_t* s = data + i;
        const uint32_t maxLength = std::min(cap, n - i);
        const uint32_t h = hash3<kHashBits>(s);
        uint32_t node = roots[h];
        roots[h] = i;
        uint32_t* pendingBelow = &children[2 * std::size_t{i & slotMask}];
        uint32_t* pendingAbove = pendingBelow + 1;
        uint32_t lengthBelow = 0;
        uint32_t lengthAbove = 0;
        uint32_t length = 0;
        uint32_t best = 2;
        uint32_t bestDistance = 0;
        for (uint32_t steps = depth;; --steps) {
            if (node == kNone || i - node > window || steps == 0) {
                *pendingBelow = kNone;
                *pendingAbove = kNone;
                break;
            }
            const uint8_t* m = data + node;
            uint32_t* kids = &children[2 * std::size_t{node & slotMask}];
            const uint32_t distance = i - node;
            if (distance == knownDistance && knownEnd > i) {
                length = std::min(knownEnd - i, maxLength);
            } else {
                length = commonLength(m, s, length, maxLength);
            }
            if (length > best) {
                best = length;
                bestDistance = distance;
                const auto offset = static_cast<uint16_t>(distance - 1);
                if (pm.offset3 == kNoMatch && distance <= w.length3) pm.offset3 = offset;
                if (length >= 4 && pm.offset4 == kNoMatch && distance <= w.length4)
                    pm.offset4 = offset;
                if (length >= format::kShortestLongMatch) {
                    if (distance <= w.longShort) {
                        pm.shortLength = length;
                        pm.shortOffset = offset;
                    }
                    if (distance <= w.longWide) {
                        pm.wideLength = length;
                        pm.wideOffset = offset;
                    }
                }
            }
            if (length >= maxLength) {
                *pendingBelow = kids[0];
                *pendingAbove = kids[1];
                break;
            }
            if (m[length] < s[length]) {
                *pendingBelow = node;
                pendingBelow = &kids[1];
                node = kids[1];
                lengthBelow = length;
                length = std::min(length, lengthAbove);
            } else {
                *pendingAbove = node;
                pendingAbove = &kids[0];
                node = kids[0];
                lengthAbove = length;
                length = std::min(length, lengthBelow);
            }
        }

        if (best == cap) {
            if (knownEnd < i + cap) {
                knownEnd = i + commonLength(data + i - bestDistance, s, cap, n - i);
                knownDistance = bestDistance;
            }
            if (pm.shortLength == cap) pm.shortLength = knownEnd - i;
            if (pm.wideLength == cap) pm.wideLength = knownEnd - i;
        } else if (best > 2) {
            // Not capped: the match ends exactly there, so one byte on it
            // is one shorter, without a comparison.
            knownEnd = i + best;
            knownDistance = bestDistance;
        }
        out[i] = pm;
    }
    return 0;
}

}  // namespace vormex

// The parse of level 1: a shortest path over the token costs, forward, as
// levels 8 and 9 search it, but fused with a finder that offers each
// position only a few candidates, and over pieces small enough to stay in
// the cache (the level's piece, levels.h).
//
// Why not greedy. This format's short matches are cheap (a near length-2
// match costs 11 bits against 17 for two literals) but only pay in the
// right combination with the long ones; a greedy or one-step lazy choice
// stayed far above the optimum on text even over eight candidates, where
// the path over the same few candidates comes near it (docs/benchmarks.md
// measures how near).
//
// Candidates. A table of the last position of each two bytes gives the
// nearest length-2 match; a table of the last position whose three bytes
// hash alike gives the nearest length-3 and length-4 match; the last two
// positions whose seven bytes hash alike give long repeats that the nearer
// short matches would hide. Where a copy broke off, the same distance is
// tried again, since copies with a byte changed go on there. The tables
// hold positions modulo 2^16 and every candidate is checked against the
// bytes, so a stale entry at worst offers a true match that is not the
// nearest. The longest match found at a position is also offered at the
// positions after it, one byte shorter each, at no cost; once it is 32
// bytes long the positions inside it are not searched (every eighth and
// the last few enter the tables), which keeps long repeats and runs near
// memory speed. After 256 searched positions without a match of three
// bytes or more (incompressible data; near length-2 matches turn up there
// every few dozen bytes) only every eighth position is searched until one
// turns up. The older seven-byte candidate is measured only when it agrees
// with the longest match so far at the byte where that one ends: only then
// can it be longer.
//
// The path. The states are the token order's (parse_states.h), weighed
// forwards: runs move one position on, matches go from a position to each
// end offered. A long match is offered at its whole length and at the
// longest length with one length group fewer. The costs are the stream's
// bits exactly, so the path is the cheapest one over these candidates. A
// piece's path is traced back from its cheapest final state and written;
// matches end within their piece, and a run that ends one goes on into the
// next, which starts in that run's state.
//
// Memory: the three tables (320 KiB) and the piece's arrays (15 bytes a
// position: about 240 KiB for 16 Ki positions), whatever the source's
// length.
#include "crunch/fast_parse.h"

#include <algorithm>
#include <memory>
#include <new>

#include "crunch/match_bytes.h"
#include "crunch/parse_states.h"
#include "crunch/work_memory.h"

namespace vormex {
namespace {

constexpr unsigned kHashBits = 15;
constexpr unsigned kLongHashBits = 15;
// Candidates per row of the long table; rows of two entries. Tables of
// 2^15 entries keep more of the distinct keys of a piece's window than
// smaller ones and so find nearer and longer matches: with them two
// seven-byte candidates give about the images that three gave over
// smaller tables, in fewer instructions.
constexpr uint32_t kLongWays = 2;
constexpr uint32_t kRow = 2;
// Compares stop here; a longer repeat is offered again where this one ends.
constexpr uint32_t kCompareCap = 4096;
// A long match at least this long is followed without searching inside it;
// the parse goes on kFollowTail positions before its end, and those enter
// the tables beforehand.
constexpr uint32_t kFollowLength = 32;
constexpr uint32_t kFollowTail = 8;
// After this many searched positions without a match of three bytes or
// more (incompressible data) only every kSkipStride-th position is
// searched until one turns up.
constexpr uint32_t kMissesBeforeSkipping = 256;
constexpr uint32_t kSkipStride = 8;

// The first seven bytes at p (the eighth shifted out), hashed.
inline uint32_t hash7(const uint8_t* p) {
    return static_cast<uint32_t>(((load64(p) << 8) * 0xCF1BBCDCBBull) >> (64 - kLongHashBits));
}

// The candidates' tables.
struct Candidates {
    std::unique_ptr<uint16_t[]> last2;  // by the two bytes
    std::unique_ptr<uint16_t[]> head3;  // by the three-byte hash
    std::unique_ptr<uint16_t[]> head7;  // the last two by the seven-byte hash, in rows
};

// The distance back to a stored position: 0 for the position itself. A
// stored position is always one of the source's, so the bytes at that
// distance can be read even when it is stale.
inline uint32_t distanceTo(uint32_t i, uint16_t stored) {
    return (i - stored) & 0xFFFFu;
}

// A row of the long table: the last kLongWays positions, newest first.
inline void pushRow(uint16_t* row, uint32_t i) {
    for (uint32_t k = kLongWays - 1; k > 0; --k) row[k] = row[k - 1];
    row[0] = static_cast<uint16_t>(i);
}

inline void insert(Candidates& f, const uint8_t* data, uint32_t i) {
    const uint8_t* s = data + i;
    f.last2[key2(s)] = static_cast<uint16_t>(i);
    f.head3[hash3<kHashBits>(s)] = static_cast<uint16_t>(i);
    pushRow(f.head7.get() + kRow * hash7(s), i);
}

// How a position is reached after a match, in one word so that the cheaper
// of two offers is one comparison: the cost above, then the match's length
// (13 bits), distance less one (16 bits) and the state it starts from.
using Reach = uint64_t;
static_assert(kCompareCap < (1u << 13) && kMaxDistance <= (1u << 16));
inline Reach reach(uint32_t cost, uint32_t length, uint32_t distance, uint32_t from) {
    return uint64_t{cost} << 32 | length << 18 | (distance - 1) << 2 | from;
}
inline uint32_t reachCost(Reach r) {
    return static_cast<uint32_t>(r >> 32);
}
inline uint32_t reachLength(Reach r) {
    return static_cast<uint32_t>(r >> 18) & 0x1FFFu;
}
inline uint32_t reachDistance(Reach r) {
    return (static_cast<uint32_t>(r >> 2) & 0xFFFFu) + 1;
}
inline uint32_t reachFrom(Reach r) {
    return static_cast<uint32_t>(r) & 3u;
}

// The length of the match at distance d from s, 0 when d is not a distance
// within the window; up to `limit` bytes, and s holds eight.
inline uint32_t candidateLength(const uint8_t* s, uint32_t d, uint32_t window, uint32_t limit) {
    if (d - 1 >= window) return 0;
    const uint64_t diff = load64(s) ^ load64(s - d);
    const uint32_t length = diff != 0 ? static_cast<uint32_t>(__builtin_ctzll(diff) >> 3)
                                      : commonLength(s, s - d, 8, limit);
    return std::min(length, limit);
}

struct Token {
    uint32_t position;
    uint32_t length;
    uint32_t distance;
};

// The offers of one piece. The length-2 offer, whose test is hard to
// predict, goes to a spare slot past the piece's end when it fails instead
// of taking a branch.
struct Offers {
    Reach* afterMatch;  // by position in the piece, and the spare slot
    uint32_t spare;
    uint32_t bits2, bits3, bits4, shortBase, wideBase;
    Windows windows;

    inline void offer(uint32_t at, Reach r) { afterMatch[at] = std::min(afterMatch[at], r); }

    // A match of `length` (>= 2) at `distance` from local position j,
    // entered at `entry` bits from state `from`, in the classes lengths 3 and
    // 4 and the long one.
    inline void offerShort(uint32_t j, uint32_t entry, uint32_t from, uint32_t length,
                           uint32_t distance) {
        if (distance <= windows.length3) offer(j + 3, reach(entry + bits3, 3, distance, from));
        if (length >= 4 && distance <= windows.length4)
            offer(j + 4, reach(entry + bits4, 4, distance, from));
    }

    // A long match at its whole length and at the longest with one length
    // group fewer; nothing below the shortest long length.
    inline void offerLong(uint32_t j, uint32_t entry, uint32_t from, uint32_t length,
                          uint32_t distance) {
        // The narrower offset that reaches the distance (crunch/windows.h's
        // takesWideOffset), none when neither does.
        const bool wide = distance > windows.longShort ||
                          (windows.longWide < windows.longShort && distance <= windows.longWide);
        if (distance > (wide ? windows.longWide : windows.longShort)) return;
        const uint32_t base = wide ? wideBase : shortBase;
        const uint32_t groups = (length - format::kShortestLongMatch) / format::kLengthGroupMax;
        offer(j + length,
              reach(entry + base + kLengthGroup * (groups + 1), length, distance, from));
        if (groups != 0) {
            const uint32_t fewer =
                format::kShortestLongMatch - 1 + format::kLengthGroupMax * groups;
            offer(j + fewer, reach(entry + base + kLengthGroup * groups, fewer, distance, from));
        }
    }
};

}  // namespace

int fastParse(const ParseInput& in, const Level& level, TokenWriter& out, ProgressState& progress) {
    const uint32_t n = in.size;
    const uint32_t piece = level.piece;
    Candidates f;
    f.last2.reset(new (std::nothrow) uint16_t[65536]());
    f.head3.reset(new (std::nothrow) uint16_t[std::size_t{1} << kHashBits]());
    f.head7.reset(new (std::nothrow) uint16_t[std::size_t{kRow} << kLongHashBits]());
    const uint32_t pieceSize = std::min(n, piece);
    const WorkArray<Reach> afterMatch = allocateWork<Reach>(std::size_t{pieceSize} + 2);
    // Whether run state 1 at a position was entered from a match (1) or from
    // run state 0; the runs have no other choice.
    const WorkArray<uint8_t> runFrom = allocateWork<uint8_t>(std::size_t{pieceSize} + 1);
    std::unique_ptr<Token[]> tokens(new (std::nothrow) Token[pieceSize / 2 + 1]);
    if (!f.last2 || !f.head3 || !f.head7 || !afterMatch || !runFrom || !tokens) return PPERR_NOMEM;

    const format::WidthTable& table = in.table;
    const Windows w = in.windows;
    // How far back the long and the length-3 and -4 candidates may lie.
    const uint32_t farthest = searchReach(w);
    const uint32_t longFarthest = std::max(w.longShort, w.longWide);
    const uint8_t* data = in.data;
    // Positions from which eight bytes can be read are searched.
    const uint32_t searched = n >= 8 ? n - 7 : 0;

    // The distance of the last long match, which pieces pass on; 0 (none)
    // passes no window test.
    uint32_t carriedDistance = 0;
    // The state the next piece starts in, and the run not yet written.
    uint32_t startState = kAfterMatch;
    const uint8_t* pendingStart = data;
    uint32_t pendingLength = 0;

    for (uint32_t begin = 0; begin < n;) {
        if (!reportProgress(progress, begin)) return PPERR_ABORTED;
        const uint32_t end = begin + std::min(n - begin, piece);
        const uint32_t size = end - begin;
        Offers o = {afterMatch.get(),
                    size + 1,
                    shortMatchBits(table, 2),
                    shortMatchBits(table, 3),
                    shortMatchBits(table, 4),
                    longMatchBaseBits(table, false),
                    longMatchBaseBits(table, true),
                    w};
        std::fill_n(afterMatch.get(), std::size_t{size} + 2, reach(kInfinite, 2, 1, 0));
        // The costs of the run states at the position (a run's length 0, 1
        // or 2 modulo 3).
        uint32_t run0 = kInfinite, run1 = kInfinite, run2 = kInfinite;
        if (startState == kAfterMatch) {
            afterMatch[0] = reach(0, 2, 1, 0);
        } else {
            (startState == kInRun0 ? run0 : startState == kInRun1 ? run1 : run2) = 0;
        }
        // The long match of the position before, one byte on.
        uint32_t carriedLength = 0;

        uint32_t misses = 0;  // searched positions since the last match found
        uint32_t skipFrom = 0;
        uint32_t skipEnd = 0;
        for (uint32_t j = 0; j < size; ++j) {
            const uint32_t i = begin + j;
            if (j < skipEnd) {
                // The tables see every eighth position inside and the last
                // few, so that they stay within the window of what follows.
                if (i < searched && ((i & 7u) == 0 || j + kFollowTail >= skipEnd))
                    insert(f, data, i);
                continue;
            }
            if (j == skipEnd && skipEnd != 0) {
                // Inside the long match nothing but its end was offered.
                run0 = run1 = run2 = kInfinite;
                carriedLength -= std::min(carriedLength, j - 1 - skipFrom);
            }
            const uint32_t matched = reachCost(afterMatch[j]);
            // Entering a match: with its flag after a match, without after a
            // run; each cost times 4 plus its state, so that the cheapest is
            // one minimum.
            const uint32_t packed =
                std::min(std::min((matched + kFlag) << 2 | kAfterMatch, run0 << 2 | kInRun0),
                         std::min(run1 << 2 | kInRun1, run2 << 2 | kInRun2));
            const uint32_t entry = packed >> 2;
            const uint32_t from = packed & 3u;
            // The runs one position on.
            const uint32_t started = matched + kRunStart;
            const uint32_t grown = run0 + kLiteral + kRunGroup;
            runFrom[j + 1] = started <= grown ? 1 : 0;
            run0 = std::min(run2 + kLiteral, kInfinite);
            run2 = std::min(run1 + kLiteral, kInfinite);
            run1 = std::min(std::min(started, grown), kInfinite);

            const uint32_t limit = std::min(end - i, kCompareCap);
            carriedLength = std::min(carriedLength - (carriedLength != 0), limit);
            const bool searching = misses < kMissesBeforeSkipping || i % kSkipStride == 0;
            if (i < searched && entry < kInfinite && searching) {
                const uint8_t* s = data + i;
                uint16_t& last2 = f.last2[key2(s)];
                uint16_t& head3 = f.head3[hash3<kHashBits>(s)];
                uint16_t* row = f.head7.get() + kRow * hash7(s);
                const uint32_t d2 = distanceTo(i, last2);
                const uint32_t d3 = distanceTo(i, head3);
                uint32_t far[kLongWays];
                for (uint32_t k = 0; k < kLongWays; ++k) far[k] = distanceTo(i, row[k]);
                last2 = head3 = static_cast<uint16_t>(i);
                pushRow(row, i);
                const bool two = d2 - 1 < w.length2 && limit >= 2 && load16(s) == load16(s - d2);
                o.offer(two ? j + 2 : o.spare, reach(entry + o.bits2, 2, two ? d2 : 1, from));
                const uint32_t length3 = candidateLength(s, d3, farthest, limit);
                // In repeated text the newest seven-byte match is often the
                // three-byte one.
                const uint32_t length7 =
                    far[0] == d3 ? length3 : candidateLength(s, far[0], farthest, limit);
                // The nearer candidate for lengths 3 and 4 (the three-byte
                // one, unless it failed), the longest of all for the long
                // class.
                const bool near = length3 >= 3;
                const uint32_t shortLength = near ? length3 : length7;
                const uint32_t shortDistance = near ? d3 : far[0];
                if (shortLength >= 3) o.offerShort(j, entry, from, shortLength, shortDistance);
                // Where a copy broke off, it often goes on at the same
                // distance a few bytes later.
                if (carriedLength == 0)
                    carriedLength = candidateLength(s, carriedDistance, farthest, limit);
                // Only distances a long match can code are carried (a
                // followed match must be offered).
                const auto longest = [&](uint32_t length, uint32_t distance) {
                    const bool longer = length > carriedLength && distance <= longFarthest;
                    carriedLength = longer ? length : carriedLength;
                    carriedDistance = longer ? distance : carriedDistance;
                };
                longest(length3, d3);
                longest(length7, far[0]);
                // An older candidate is measured only when it agrees at the
                // byte where the longest so far ends, so only a longer one.
                for (uint32_t k = 1; k < kLongWays; ++k) {
                    const uint32_t d = far[k];
                    if (d - 1 >= farthest || carriedLength >= limit ||
                        s[carriedLength] != (s - d)[carriedLength])
                        continue;
                    longest(candidateLength(s, d, farthest, limit), d);
                }
                if (carriedLength >= kFollowLength) {
                    skipFrom = j;
                    skipEnd = j + carriedLength - kFollowTail;
                }
                misses = shortLength >= 3 || carriedLength >= format::kShortestLongMatch
                             ? 0
                             : misses + 1;
            }
            if (carriedLength >= format::kShortestLongMatch)
                o.offerLong(j, entry, from, carriedLength, carriedDistance);
        }

        // The cheapest final state, and the path back from it.
        const uint32_t last =
            std::min(std::min(reachCost(afterMatch[size]) << 2 | kAfterMatch, run0 << 2 | kInRun0),
                     std::min(run1 << 2 | kInRun1, run2 << 2 | kInRun2));
        const uint32_t pieceStart = startState;
        uint32_t state = last & 3u;
        startState = state;
        uint32_t count = 0;
        for (uint32_t j = size; j > 0;) {
            if (state == kAfterMatch) {
                const Reach r = afterMatch[j];
                const uint32_t length = reachLength(r);
                if (reachCost(r) >= kInfinite || j < length) return PPERR_INTERNAL;
                j -= length;
                tokens[count++] = {begin + j, length, reachDistance(r)};
                state = reachFrom(r);
            } else {
                state = state == kInRun1   ? (runFrom[j] != 0 ? kAfterMatch : kInRun0)
                        : state == kInRun2 ? kInRun1
                                           : kInRun2;
                --j;
            }
        }
        if (state != pieceStart) return PPERR_INTERNAL;

        uint32_t at = begin;
        for (uint32_t k = count; k-- > 0;) {
            const Token& t = tokens[k];
            if (t.position > at) {
                if (pendingLength == 0) pendingStart = data + at;
                pendingLength += t.position - at;
            }
            if (pendingLength != 0) putRun(out, pendingStart, pendingLength);
            pendingLength = 0;
            putMatch(out, t.length, t.distance);
            at = t.position + t.length;
        }
        if (end > at) {
            if (pendingLength == 0) pendingStart = data + at;
            pendingLength += end - at;
        }
        begin = end;
    }
    if (pendingLength != 0) putRun(out, pendingStart, pendingLength);
    return 0;
}

}  // namespace vormex

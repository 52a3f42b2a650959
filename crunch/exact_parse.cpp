// The exact parse in one forward pass: the tree finder and the shortest
// path over the token order's states, fused, keeping only a decision per
// position.
//
// The states at a position e, the cheapest coding of positions 0 .. e - 1
// that leaves the token order there:
//   A(e)     the last token was a match (or e = 0): the next token needs
//            its flag;
//   L[p](e)  a literal run of k bytes is open, p = k mod 3: every third
//            literal starts a new 2-bit count group.
// A(0) = 0. A literal moves L[p] to L[p + 1] for 8 bits (10 when p = 0)
// and starts a run from A for the flag, the first group and 8 bits. A match
// from position i departs from G(i) = min(A(i) + flag, L[0..2](i)) (a match
// right after a run has no flag) and lands in A(i + m). The stream's length
// is the least state at n.
//
// A match is weighed when its origin is reached: lengths 2, 3 and 4 and
// long matches of up to kRingLongest bytes put their cost at the end they
// reach, in a ring of the next kRing ends. A longer match from i may end
// anywhere in [i + 5, S(i)], S(i) = i + the longest length of its class,
// and S never decreases with i (a match at i, one byte on, is a match at
// i + 1 at the same distance). Its length groups cost
// 3 * floor((e - i + 2) / 7); with i = 7q + r and e + 2 = 7a + t that is
// 3 * (a - q - [t < r]). So such origins wait in seven queues by r, each
// ordered by key(i) = G(i) + base - 3q, and the best long match ending at
// e is the least over r of its queue's front key plus 3a, less 3 when
// t < r. A queue drops from its back every origin whose key is not below
// the new one's (the new one reaches every end they still reach, as cheap),
// and a new origin is not queued when an earlier one with the same S is as
// cheap at every end (key + 3 when its residue is below the new one's).
// Origins of the same S keep at most one place per queue, and two origins
// whose matches overlap by 2 * 2^w3 bytes or more end together (the
// theorem of Fine and Wilf), so a queue holds at most 2 * 2^w3 origins.
//
// Each position keeps a 6-byte decision: the match that reached A(e)
// (length, 24 bits; offset, 16), which state G(e) departs from, and whether
// L[1](e) continued a run or started one. The walk back from n reads them;
// it writes each token into the decision at the token's first position,
// read by then, and the forward walk writes the tokens.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "crunch/levels.h"
#include "crunch/match_finder.h"
#include "crunch/parse.h"
#include "crunch/work_memory.h"

namespace vormex {
namespace {

constexpr uint32_t kInfinite = 0x40000000u;
constexpr uint32_t kRing = 64;
constexpr uint32_t kRingLongest = 32;
static_assert(kRingLongest < kRing);
constexpr uint32_t kFlag = format::kFlagBits;
constexpr uint32_t kLiteral = format::kLiteralBits;
constexpr uint32_t kGroup = format::kRunGroupBits;
constexpr uint32_t kLengthGroup = format::kLengthGroupBits;
constexpr uint32_t kGroupWidth = format::kLengthGroupMax;
static_assert(longLengthBits(format::kShortestLongMatch) == kLengthGroup);
// Keys stay positive: 3q never exceeds this for a source the format holds.
constexpr uint32_t kKeyBias = kLengthGroup * (format::kMaxDecrunchedSize / kGroupWidth + 1);

// Where a state's cheapest coding departs from: G(e)'s choice.
enum Departure : uint32_t { kFromMatch = 0, kFromRun0 = 1, kFromRun1 = 2, kFromRun2 = 3 };

// The decisions, 6 bytes per position: `low` holds the length and the low
// 8 bits of the offset, `high` the offset's top 8 bits, the departure and
// the run bit.
struct Decisions {
    uint32_t* low;
    uint16_t* high;
};
constexpr uint32_t kLengthBits = 24;
constexpr uint32_t kLengthMask = (uint32_t{1} << kLengthBits) - 1;
static_assert(format::kMaxDecrunchedSize <= kLengthMask);
static_assert(kMaxWidth <= 8 + 8, "the offset's top bits fit below the departure");
constexpr unsigned kDepartureShift = 8;
constexpr uint16_t kOffsetTop = 0xFF;
constexpr uint16_t kStartsRun = 0x8000;   // L[1](e) came from A(e - 1)
constexpr uint16_t kTokenIsRun = 0x8000;  // after the walk back: the token is a run

inline void store(Decisions& d, uint32_t e, uint32_t length, uint32_t offset, uint32_t departure,
                  bool startsRun) {
    d.low[e] = length | (offset & 0xFF) << kLengthBits;
    d.high[e] = static_cast<uint16_t>((offset >> 8) | departure << kDepartureShift |
                                      (startsRun ? kStartsRun : 0));
}

struct Origin {
    uint32_t origin;
    uint32_t end;  // S(origin)
    uint32_t key;
    uint32_t offset;
};

// Seven queues of one long class, each a ring of `capacity` slots.
struct Queues {
    Origin* slots;
    uint32_t mask;
    bool overflowed;  // more origins than the bound above allows: a fault
    uint32_t base;    // bits of the match before its length groups
    uint32_t head[7];
    uint32_t tail[7];
    uint32_t occupied;  // bit r: queue r holds origins
};

// A long origin not yet queued: it reaches no end before origin + 5.
struct Waiting {
    bool present;
    Origin o;
};

inline uint64_t packed(uint32_t cost, uint32_t length, uint32_t offset) {
    return uint64_t{cost} << 32 | uint64_t{length} << 16 | offset;
}
constexpr uint64_t kEmpty = ~uint64_t{0};

void queue(Queues& q, const Origin& o) {
    const uint32_t r = o.origin % kGroupWidth;
    for (uint32_t m = q.occupied; m != 0; m &= m - 1) {
        const auto s = static_cast<uint32_t>(__builtin_ctz(m));
        const Origin& back = q.slots[std::size_t{s} * (q.mask + 1) + ((q.tail[s] - 1) & q.mask)];
        if (back.end == o.end && back.key + (s < r ? kLengthGroup : 0) <= o.key) return;
    }
    Origin* slots = q.slots + std::size_t{r} * (q.mask + 1);
    while (q.head[r] != q.tail[r] && slots[(q.tail[r] - 1) & q.mask].key >= o.key) --q.tail[r];
    if (q.tail[r] - q.head[r] > q.mask) {
        q.overflowed = true;
        return;
    }
    slots[q.tail[r]++ & q.mask] = o;
    q.occupied |= 1u << r;
}

struct Best {
    uint64_t cost;  // packed(cost, length, offset) of the ring; cost alone here
    uint32_t length;
    uint32_t offset;
};

// The cheapest long match of the class ending at e, into `best` when it is
// cheaper.
void bestQueued(Queues& q, uint32_t e, Best& best) {
    const uint32_t a = (e + kLengthShift) / kGroupWidth;
    const uint32_t t = (e + kLengthShift) % kGroupWidth;
    for (uint32_t m = q.occupied; m != 0; m &= m - 1) {
        const auto r = static_cast<uint32_t>(__builtin_ctz(m));
        const Origin* slots = q.slots + std::size_t{r} * (q.mask + 1);
        while (q.head[r] != q.tail[r] && slots[q.head[r] & q.mask].end < e) ++q.head[r];
        if (q.head[r] == q.tail[r]) {
            q.occupied &= ~(1u << r);
            continue;
        }
        const Origin& o = slots[q.head[r] & q.mask];
        const uint32_t cost = o.key + kLengthGroup * a - (t < r ? kLengthGroup : 0) - kKeyBias;
        if (cost < best.cost) best = {cost, e - o.origin, o.offset};
    }
}

struct ExactPass {
    const ParseInput* in;
    Decisions d;
    uint32_t writeFrom;  // decisions of earlier positions are not kept
    TreeFinder* finder;
    uint64_t ring[kRing];
    Queues shortQ;
    Queues wideQ;
    Waiting waiting[8][2];
    uint32_t waitingBits;  // bit 2k + c: waiting[k][c] is present
    bool bounded;          // a bounded walk: long ends are kept from falling
    bool wideIsNarrower;   // the wide offset is below 7 bits: it wins where it reaches
    // The previous position's states.
    uint32_t a;
    uint32_t l[3];
    // The previous position's long matches, to keep S rising under a depth
    // bound.
    uint32_t shortEnd;
    uint32_t shortOffset;
    uint32_t wideEnd;
    uint32_t wideOffset;
};

// The long classes' queue slots: 2 * 2^w3 (rounded up to a power of two)
// for the wide class, 2 * 128 for the short one, seven queues each.
constexpr uint32_t kShortSlots = 2 * (uint32_t{1} << format::kShortOffsetBits);
constexpr uint32_t kMaxWideSlots = 2 * std::bit_ceil(kMaxDistance);
inline uint32_t wideSlots(const Windows& w) {
    return 2 * std::bit_ceil(w.longWide);
}
inline std::size_t slotCount(const Windows& w) {
    return 7 * std::size_t{kShortSlots + wideSlots(w)};
}

void relaxRing(ExactPass& x, uint32_t i, uint32_t from, uint32_t to, uint32_t cost,
               uint32_t offset) {
    for (uint32_t m = from; m <= to; ++m) {
        const uint64_t v =
            packed(cost + kLengthGroup * ((m + kLengthShift) / kGroupWidth), m, offset);
        uint64_t& slot = x.ring[(i + m) % kRing];
        if (v < slot) slot = v;
    }
}

// Step e: its states from the previous position and the matches ending at
// e, its decision, then the matches from e.
inline __attribute__((always_inline)) void step(ExactPass& x, uint32_t e, bool first) {
    const ParseInput& in = *x.in;
    uint32_t a = 0;
    uint32_t l[3] = {kInfinite, kInfinite, kInfinite};
    bool startsRun = false;
    Best best = {kInfinite, 0, 0};
    if (!first) {
        const uint32_t slot = (e - format::kShortestLongMatch) % 8;
        if ((x.waitingBits >> (2 * slot) & 3) != 0) {
            for (uint32_t c = 0; c < 2; ++c) {
                Waiting& w = x.waiting[slot][c];
                if (w.present) queue(c == 0 ? x.shortQ : x.wideQ, w.o);
                w.present = false;
            }
            x.waitingBits &= ~(3u << (2 * slot));
        }
        const uint64_t r = x.ring[e % kRing];
        x.ring[e % kRing] = kEmpty;
        if (r != kEmpty)
            best = {r >> 32, static_cast<uint32_t>(r >> 16) & 0xFFFF,
                    static_cast<uint32_t>(r) & 0xFFFF};
        if (x.shortQ.occupied != 0) bestQueued(x.shortQ, e, best);
        if (x.wideQ.occupied != 0) bestQueued(x.wideQ, e, best);
        a = static_cast<uint32_t>(std::min<uint64_t>(best.cost, kInfinite));
        const uint32_t fromMatch = x.a + kFlag + kGroup + kLiteral;
        const uint32_t fromRun = x.l[0] + kGroup + kLiteral;
        startsRun = fromMatch <= fromRun;
        // No state stays infinite past the third position, so these stay
        // far below overflow.
        l[1] = std::min(fromMatch, fromRun);
        l[2] = x.l[1] + kLiteral;
        l[0] = x.l[2] + kLiteral;
    }
    uint32_t g = a + kFlag;
    uint32_t departure = kFromMatch;
    for (uint32_t p = 0; p < 3; ++p) {
        if (l[p] < g) {
            g = l[p];
            departure = kFromRun0 + p;
        }
    }
    if (e >= x.writeFrom)
        store(x.d, e, a == kInfinite ? 0 : best.length, best.offset, departure, startsRun);
    x.a = a;
    std::copy_n(l, 3, x.l);
    if (e == in.size) return;

    PositionMatches pm;
    findAt(*x.finder, e, pm);
    const format::WidthTable& table = in.table;
    auto put = [&](uint32_t length, uint32_t offset) {
        const uint64_t v = packed(g + shortMatchBits(table, length), length, offset);
        uint64_t& slot = x.ring[(e + length) % kRing];
        if (v < slot) slot = v;
    };
    if (pm.offset2 != kNoMatch) put(2, pm.offset2);
    if (pm.offset3 != kNoMatch) put(3, pm.offset3);
    if (pm.offset4 != kNoMatch) put(4, pm.offset4);

    // The long classes, their ends kept from falling (a bounded walk may
    // miss the match one byte on).
    uint32_t shortLength = pm.shortLength;
    uint32_t shortOffset = pm.shortOffset;
    uint32_t wideLength = pm.wideLength;
    uint32_t wideOffset = pm.wideOffset;
    if (x.bounded) {
        if (x.shortEnd > e + std::max(shortLength, format::kShortestLongMatch - 1)) {
            shortLength = x.shortEnd - e;
            shortOffset = x.shortOffset;
        }
        if (x.wideEnd > e + std::max(wideLength, format::kShortestLongMatch - 1)) {
            wideLength = x.wideEnd - e;
            wideOffset = x.wideOffset;
        }
        if (shortLength >= format::kShortestLongMatch) {
            x.shortEnd = e + shortLength;
            x.shortOffset = shortOffset;
        }
        if (wideLength >= format::kShortestLongMatch) {
            x.wideEnd = e + wideLength;
            x.wideOffset = wideOffset;
        }
    }
    // A short-class match the wide offset reaches too is a wide one when
    // that offset is the narrower (the writer codes it so).
    if (x.wideIsNarrower && shortLength > wideLength && shortOffset < x.in->windows.longWide) {
        wideLength = shortLength;
        wideOffset = shortOffset;
    }
    // The queues' key less the class's base bits, for the long origins.
    auto keyBase = [&] { return g + kKeyBias - kLengthGroup * (e / kGroupWidth); };
    Waiting* w = x.waiting[e % 8];
    if (shortLength >= format::kShortestLongMatch) {
        if (shortLength <= kRingLongest)
            relaxRing(x, e, format::kShortestLongMatch, shortLength, g + x.shortQ.base,
                      shortOffset);
        else {
            w[0] = {true, {e, e + shortLength, keyBase() + x.shortQ.base, shortOffset}};
            x.waitingBits |= 1u << (2 * (e % 8));
        }
    }
    // A wide match no longer than the short one costs more than it, unless
    // the wide offset is the narrower.
    if (wideLength > shortLength ||
        (x.wideIsNarrower && wideLength >= format::kShortestLongMatch)) {
        const uint32_t from = x.wideIsNarrower
                                  ? format::kShortestLongMatch
                                  : std::max(shortLength + 1, format::kShortestLongMatch);
        if (wideLength <= kRingLongest)
            relaxRing(x, e, from, wideLength, g + x.wideQ.base, wideOffset);
        else {
            w[1] = {true, {e, e + wideLength, keyBase() + x.wideQ.base, wideOffset}};
            x.waitingBits |= 2u << (2 * (e % 8));
        }
    }
}

// The walk back from n along the decisions, leaving each token in the
// decision at its first position: `low` the length and the offset's low
// bits, `high` the offset's top bits or kTokenIsRun.
void traceBack(uint32_t n, uint32_t* low, uint16_t* high, uint32_t finalState) {
    // finalState: 0 for A, 1 + p for L[p].
    uint32_t e = n;
    uint32_t state = finalState;
    uint32_t tokenLength = 0;  // the token that starts at e, once e is read
    uint32_t tokenLow = 0;
    uint16_t tokenHigh = 0;
    while (true) {
        const uint32_t readLow = low[e];
        const uint16_t readHigh = high[e];
        if (tokenLength != 0) {
            low[e] = tokenLow;
            high[e] = tokenHigh;
        }
        if (e == 0) break;
        if (state == 0) {
            const uint32_t length = readLow & kLengthMask;
            const uint32_t offset = (readLow >> kLengthBits) | (uint32_t{readHigh} & kOffsetTop)
                                                                   << 8;
            tokenLength = length;
            tokenLow = length | (offset & 0xFF) << kLengthBits;
            tokenHigh = static_cast<uint16_t>(offset >> 8);
            e -= length;
            state = (high[e] >> kDepartureShift) & 3;
            continue;
        }
        // A run ends at e: walk back to where it started, after a match.
        // L[1] is the only state a run can start in, so only every third
        // position is looked at.
        uint32_t p = state - 1;
        uint32_t s = e;
        for (; p != 1; p = (p + 2) % 3) --s;
        while (((s == e ? readHigh : high[s]) & kStartsRun) == 0) s -= 3;
        --s;
        tokenLength = e - s;
        tokenLow = e - s;
        tokenHigh = kTokenIsRun;
        e = s;
        state = 0;
    }
}

}  // namespace

namespace {

// A pass with its queues' slots; `slots` holds slotCount(in.windows).
void startPass(ExactPass& x, const ParseInput& in, uint32_t depth, Decisions d, uint32_t writeFrom,
               TreeFinder* finder, Origin* slots) {
    x = {};
    x.bounded = depth != kExactDepth;
    x.wideIsNarrower = longMatchBaseBits(in.table, true) < longMatchBaseBits(in.table, false);
    x.in = &in;
    x.d = d;
    x.writeFrom = writeFrom;
    x.finder = finder;
    std::fill_n(x.ring, kRing, kEmpty);
    x.shortQ = {slots, kShortSlots - 1, false, longMatchBaseBits(in.table, false), {}, {}, 0};
    x.wideQ = {slots + 7 * std::size_t{kShortSlots},
               wideSlots(in.windows) - 1,
               false,
               longMatchBaseBits(in.table, true),
               {},
               {},
               0};
}

// Everything the steps from a position on depend on besides the bytes: the
// pass's fields and the origins its queues hold, queue after queue.
struct Snapshot {
    ExactPass pass;
    WorkArray<Origin> origins;
};

uint32_t heldIn(const Queues& q) {
    uint32_t held = 0;
    for (uint32_t r = 0; r < kGroupWidth; ++r) held += q.tail[r] - q.head[r];
    return held;
}

inline const Origin& at(const Queues& q, uint32_t r, uint32_t k) {
    return q.slots[std::size_t{r} * (q.mask + 1) + ((q.head[r] + k) & q.mask)];
}

bool take(const ExactPass& x, Snapshot& s) {
    s.pass = x;
    s.origins = allocateWork<Origin>(std::size_t{heldIn(x.shortQ)} + heldIn(x.wideQ));
    if (!s.origins) return false;
    Origin* next = s.origins.get();
    for (const Queues* q : {&x.shortQ, &x.wideQ})
        for (uint32_t r = 0; r < kGroupWidth; ++r)
            for (uint32_t k = 0; k < q->tail[r] - q->head[r]; ++k) *next++ = at(*q, r, k);
    return true;
}

// Continues from a snapshot with the queues in `slots`.
void resume(ExactPass& x, const Snapshot& s, Decisions d, uint32_t writeFrom, TreeFinder* finder,
            Origin* slots) {
    x = s.pass;
    x.d = d;
    x.writeFrom = writeFrom;
    x.finder = finder;
    x.shortQ.slots = slots;
    x.wideQ.slots = slots + 7 * std::size_t{kShortSlots};
    const Origin* next = s.origins.get();
    for (Queues* q : {&x.shortQ, &x.wideQ}) {
        for (uint32_t r = 0; r < kGroupWidth; ++r) {
            const uint32_t held = q->tail[r] - q->head[r];
            q->head[r] = 0;
            q->tail[r] = held;
            for (uint32_t k = 0; k < held; ++k)
                q->slots[std::size_t{r} * (q->mask + 1) + k] = *next++;
        }
    }
}

// Whether the costs of b are those of a plus one constant, stored through
// `shift` (a less b), and all else is the same: then the steps from here on
// decide alike.
bool sameUpToShift(const Snapshot& sa, const Snapshot& sb, int64_t& shift) {
    const ExactPass& a = sa.pass;
    const ExactPass& b = sb.pass;
    shift = int64_t{a.l[1]} - int64_t{b.l[1]};
    auto same = [&](uint64_t x, uint64_t y) {
        if (x >= kInfinite || y >= kInfinite) return x >= kInfinite && y >= kInfinite;
        return static_cast<int64_t>(x) - static_cast<int64_t>(y) == shift;
    };
    if (!same(a.a, b.a) || !same(a.l[0], b.l[0]) || !same(a.l[2], b.l[2])) return false;
    for (uint32_t k = 0; k < kRing; ++k) {
        const uint64_t x = a.ring[k];
        const uint64_t y = b.ring[k];
        if ((x == kEmpty) != (y == kEmpty)) return false;
        if (x != kEmpty && ((x & 0xFFFFFFFFu) != (y & 0xFFFFFFFFu) || !same(x >> 32, y >> 32)))
            return false;
    }
    auto sameOrigin = [&](const Origin& x, const Origin& y) {
        return x.origin == y.origin && x.end == y.end && x.offset == y.offset &&
               int64_t{x.key} - int64_t{y.key} == shift;
    };
    for (uint32_t k = 0; k < 8; ++k) {
        for (uint32_t c = 0; c < 2; ++c) {
            const Waiting& x = a.waiting[k][c];
            const Waiting& y = b.waiting[k][c];
            if (x.present != y.present || (x.present && !sameOrigin(x.o, y.o))) return false;
        }
    }
    for (const auto q : {&ExactPass::shortQ, &ExactPass::wideQ})
        for (uint32_t r = 0; r < kGroupWidth; ++r)
            if ((a.*q).tail[r] - (a.*q).head[r] != (b.*q).tail[r] - (b.*q).head[r]) return false;
    const uint32_t held = heldIn(a.shortQ) + heldIn(a.wideQ);
    for (uint32_t k = 0; k < held; ++k)
        if (!sameOrigin(sa.origins[k], sb.origins[k])) return false;
    return true;
}

// The least state at n: its cost and which (0 for A, 1 + p for L[p]).
uint32_t finalState(const ExactPass& x, uint32_t& least) {
    uint32_t state = 0;
    least = x.a;
    for (uint32_t p = 0; p < 3; ++p) {
        if (x.l[p] < least) {
            least = x.l[p];
            state = 1 + p;
        }
    }
    return state;
}

// One segment [begin, end) of the source, parsed from `start` (begin less
// one widest window) from a plain start; the last segment goes on to n.
struct Segment {
    uint32_t start;
    uint32_t begin;
    uint32_t end;
    Snapshot atBegin;  // the state before step `begin`
    Snapshot atEnd;    // the state before step `end`, or after step n
    int result;
    bool starved;  // a test's fault: no memory for its finder
};

// Shared by the workers and the calling thread.
struct Shared {
    std::atomic<uint32_t> done;  // positions of the segments proper parsed
    std::atomic<bool> stop;
    std::atomic<uint32_t> running;
};

constexpr uint32_t kProgressStep = uint32_t{1} << 16;

// What the segments run side by side report together. A segment that fails
// stops the others, and they then return PPERR_ABORTED: that is the
// failure's echo, not its cause, so a segment's own failure comes first,
// in the segments' order, and PPERR_ABORTED only when no segment failed
// otherwise (the caller's callback asked to stop).
int combinedResult(const Segment* segments, uint32_t count) {
    int result = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const int r = segments[k].result;
        if (r != 0 && r != PPERR_ABORTED) return r;
        if (r != 0) result = r;
    }
    return result;
}

int runSegment(const ParseInput& in, uint32_t depth, Decisions d, Segment& seg, bool plain,
               const Snapshot* from, Shared* shared, Origin* slots) {
    const uint32_t n = in.size;
    const uint32_t last = seg.end == n ? n : seg.end - 1;
    TreeFinderPtr finder = seg.starved ? nullptr : makeTreeFinder(in, depth, seg.start);
    if (!finder) return PPERR_NOMEM;
    ExactPass x;
    uint32_t e = seg.start;
    if (plain) {
        startPass(x, in, depth, d, seg.begin, finder.get(), slots);
    } else {
        // A rerun from the true state: the finder only is warmed up.
        PositionMatches pm;
        for (; e < seg.begin; ++e) findAt(*finder, e, pm);
        resume(x, *from, d, seg.begin, finder.get(), slots);
    }
    uint32_t reported = seg.begin;
    for (; e <= last; ++e) {
        if (e == seg.begin && plain && seg.begin != 0 && !take(x, seg.atBegin)) return PPERR_NOMEM;
        step(x, e, plain && e == seg.start);
        if (shared != nullptr && e >= reported + kProgressStep) {
            shared->done += e - reported;
            reported = e;
            if (shared->stop) return PPERR_ABORTED;
        }
    }
    if (shared != nullptr) shared->done += std::min(last + 1, n) - reported;
    if (x.shortQ.overflowed || x.wideQ.overflowed) return PPERR_INTERNAL;
    return take(x, seg.atEnd) ? 0 : PPERR_NOMEM;
}

}  // namespace

std::size_t exactParseFixedBytes(uint32_t threads) {
    // Each worker's finder and queues; the snapshots at the boundaries hold
    // at most the queues' origins each.
    // The widest table's, so that the figure holds for every table; each
    // array of origins with its rounding to whole huge pages and the
    // allocator's page beside it (work_memory.h).
    constexpr std::size_t kSlotCount = 7 * std::size_t{kShortSlots + kMaxWideSlots};
    constexpr std::size_t kOrigins = kSlotCount * sizeof(Origin) + 2 * kHugePage;
    const std::size_t perWorker = treeFinderBytes() + kOrigins;
    return threads <= 1 ? perWorker : threads * (perWorker + 2 * kOrigins);
}

int exactParse(const ParseInput& in, uint32_t depth, ProgressState& progress, uint32_t* low,
               uint16_t* high, uint64_t& bits) {
    ExactOptions one;
    return exactParseThreaded(in, depth, progress, low, high, bits, one);
}

int exactParseThreaded(const ParseInput& in, uint32_t depth, ProgressState& progress, uint32_t* low,
                       uint16_t* high, uint64_t& bits, ExactOptions& options) {
    const uint32_t n = in.size;
    const Decisions d = {low, high};
    // The finder's matches from a segment's first position on are the true
    // ones once it has seen every class's window before it, length 2's too.
    const uint32_t window = std::max(searchReach(in.windows), in.windows.length2);
    const uint32_t threads = std::max(options.threads, 1u);
    uint32_t segmentLength = options.segment;
    if (segmentLength == 0) segmentLength = std::max(kMinSegment, (n + threads - 1) / threads);
    const uint32_t count =
        threads == 1 || n <= segmentLength ? 1 : (n + segmentLength - 1) / segmentLength;
    int64_t offset = 0;
    uint32_t least = 0;
    uint32_t state = 0;
    // Without threads (kMaxThreads 1) the segments' code is left out whole.
    if (kMaxThreads == 1 || count == 1) {
        // One segment: on the calling thread, with its progress calls.
        TreeFinderPtr finder = makeTreeFinder(in, depth, 0);
        const WorkArray<Origin> slots = allocateWork<Origin>(slotCount(in.windows));
        if (!finder || !slots) return PPERR_NOMEM;
        ExactPass x;
        startPass(x, in, depth, d, 0, finder.get(), slots.get());
        for (uint32_t e = 0; e <= n; ++e) {
            if (!reportProgress(progress, e)) return PPERR_ABORTED;
            step(x, e, e == 0);
        }
        if (x.shortQ.overflowed || x.wideQ.overflowed) return PPERR_INTERNAL;
        state = finalState(x, least);
    } else {
        std::unique_ptr<Segment[]> segments(new (std::nothrow) Segment[count]);
        const uint32_t workers = std::min(threads, count);
        std::unique_ptr<WorkArray<Origin>[]> slots(new (std::nothrow) WorkArray<Origin>[workers]);
        std::unique_ptr<std::thread[]> pool(new (std::nothrow) std::thread[workers]);
        if (!segments || !slots || !pool) return PPERR_NOMEM;
        for (uint32_t k = 0; k < count; ++k) {
            Segment& s = segments[k];
            s.begin = k * segmentLength;
            s.start = s.begin > window ? s.begin - window : 0;
            s.end = k + 1 == count ? n : s.begin + segmentLength;
            s.result = 0;
            s.starved = options.starvedSegment == k + 1;
        }
        for (uint32_t w = 0; w < workers; ++w) {
            slots[w] = allocateWork<Origin>(slotCount(in.windows));
            if (!slots[w]) return PPERR_NOMEM;
        }
        Shared shared;
        shared.done = 0;
        shared.stop = false;
        shared.running = workers;
        std::atomic<uint32_t> next{0};
        auto work = [&](uint32_t w) {
            for (uint32_t k = next++; k < count; k = next++) {
                segments[k].result =
                    runSegment(in, depth, d, segments[k], true, nullptr, &shared, slots[w].get());
                if (segments[k].result != 0) shared.stop = true;
            }
            --shared.running;
        };
        uint32_t started = 0;
        for (; started < workers; ++started) {
#if defined(__cpp_exceptions)
            try {
                pool[started] = std::thread(work, started);
            } catch (...) {
                shared.running -= workers - started;
                break;
            }
#else
            // Never reached with more than one worker where threads are
            // missing (kMaxThreads); elsewhere a failed start ends the process.
            pool[started] = std::thread(work, started);
#endif
        }
        // No thread at all: the segments run here.
        if (started == 0) {
            ++shared.running;
            work(0);
        }
        // The progress calls stay on this thread.
        uint32_t told = 0;
        bool aborted = false;
        while (true) {
            const bool finished = shared.running == 0;
            const uint32_t now = shared.done;
            while (!aborted && told + kReportStep <= now) {
                told += kReportStep;
                if (progress.callback != nullptr && progress.callback(progress.context, told) == 0)
                    aborted = true;
            }
            if (aborted) shared.stop = true;
            if (finished) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (uint32_t w = 0; w < started; ++w) pool[w].join();
        // A segment's own failure wins over a stop the callback asked for
        // meanwhile: either ends the parse, and the failure is what the
        // caller can act on (a wait for memory, a retry).
        if (const int result = combinedResult(segments.get(), count); result != 0) return result;
        if (aborted) return PPERR_ABORTED;

        // The check at each boundary, in order: a segment whose plain start
        // has not met the true state by its first position is parsed again
        // from the true state. `offset` turns the costs of the segment's
        // states into true ones.
        for (uint32_t k = 1; k < count; ++k) {
            int64_t shift = 0;
            if (sameUpToShift(segments[k - 1].atEnd, segments[k].atBegin, shift)) {
                offset += shift;
                continue;
            }
            ++options.reruns;
            const int rerun = runSegment(in, depth, d, segments[k], false, &segments[k - 1].atEnd,
                                         nullptr, slots[0].get());
            if (rerun != 0) return rerun;
        }
        state = finalState(segments[count - 1].atEnd.pass, least);
    }
    bits = static_cast<uint64_t>(int64_t{least} + offset);
    traceBack(n, low, high, state);
    return 0;
}

int writeExactTokens(const ParseInput& in, TokenWriter& out, const uint32_t* low,
                     const uint16_t* high) {
    for (uint32_t i = 0; i < in.size;) {
        const uint32_t length = low[i] & kLengthMask;
        if (length == 0 || length > in.size - i) return PPERR_INTERNAL;
        if ((high[i] & kTokenIsRun) != 0) {
            putRun(out, in.data + i, length);
        } else {
            const uint32_t offset = (low[i] >> kLengthBits) | (uint32_t{high[i]} & kOffsetTop) << 8;
            putMatch(out, length, offset + 1);
        }
        i += length;
    }
    return 0;
}

}  // namespace vormex

// The parse of levels 2 to 7: a shortest path over the hash finder's
// records (hash_finder.cpp), computed backwards so that the cost of the rest
// is known at every step. The matches are the finder's true ones, not always
// the best, so the path is the cheapest over those, near the optimum but not
// at it; the deep parse of levels 8 and 9 weighs the same states forwards.
//
// The states (parse_states.h) from position n down to 0, weighed backwards:
// afterMatch(i) is the cheapest coding of positions i.. from kAfterMatch,
// inRun[p](i) the cheapest from kInRun0 + p; afterMatch(n) = inRun[p](n) = 0.
//
// The matches weighed at i are those the finder gives per class. Lengths 2,
// 3 and 4 cost their selector's width. A long match may end anywhere in its
// window [i + 5, S(i)] (parse_states.h); going down, the window gains ends at
// its low side and loses them at its high side. With i = 7q + rho and
// e + 2 = 7a + t, the ends are kept in seven monotone queues, one per t, of
// key(e) = 3a + afterMatch(e), and the best long match at i is the least over
// t of the queue's best key less 3 * [t < rho], less 3q. Every position
// enters and leaves each window class's queues once: the parse is linear,
// and exact over the records it is given. Where the level weighs two lengths
// only (Weighing::kTwoLengths, levels.h), a long match is weighed at its
// whole length and at the longest length with one length group fewer, in
// place of the queues and scans.
//
// The search runs in pieces of the level's piece positions, so that the
// records and the costs stay in the cache; a match ends within its piece,
// and a run that ends one piece goes on into the next.
//
// Memory, per position of a piece: the finder's record (20 bytes),
// afterMatch (4 bytes) and the queues (up to 4 bytes for each of the two
// long classes), and the decision of each position (8 bytes) for the
// forward walk that writes the tokens.
#include "crunch/shortest_path_parse.h"

#include <algorithm>
#include <memory>
#include <new>

#include "crunch/hash_finder.h"
#include "crunch/parse_states.h"
#include "crunch/work_memory.h"

namespace vormex {
namespace {

// The seven queues of one long class; each holds ends e with (e + 2) % 7 = t
// between head[t] (least e, newest) and tail[t] (greatest e, oldest), and
// `occupied` has bit t set while queue t holds any. An emptied queue starts
// again at the top of its slots, so the slots touched stay within the
// longest window met.
// frontKey[t] is the key of queue t's greatest end, kEmptyKey while it holds
// none, so that the best of the seven is one pass over a small array.
struct EndQueues {
    WorkArray<uint32_t> slots;
    uint32_t capacity;  // slots per queue
    uint32_t head[7];
    uint32_t tail[7];
    uint32_t frontKey[7];
    uint32_t occupied;
};

// Above every key less its base, so that an empty queue is never the best.
constexpr uint32_t kEmptyKey = 0xFFFFFFFFu;

bool makeQueues(EndQueues& q, uint32_t n) {
    q.capacity = n / format::kLengthGroupMax + 2;
    q.slots = allocateWork<uint32_t>(7 * std::size_t{q.capacity});
    for (int t = 0; t < 7; ++t) {
        q.head[t] = q.tail[t] = q.capacity;
        q.frontKey[t] = kEmptyKey;
    }
    q.occupied = 0;
    return q.slots != nullptr;
}

struct Costs {
    const uint32_t* afterMatch;
    uint32_t key(uint32_t e) const {
        return kLengthGroup * ((e + kLengthShift) / format::kLengthGroupMax) + afterMatch[e];
    }
};

unsigned lowestBit(uint32_t m) {
    return static_cast<unsigned>(__builtin_ctz(m));
}

// Longest lengths up to this are weighed by a direct scan of their ends;
// longer ones through the queues, which are rebuilt from the window when
// they come back into use.
constexpr uint32_t kScanLimit = 64;

void clear(EndQueues& q) {
    for (uint32_t m = q.occupied; m != 0; m &= m - 1) {
        q.head[lowestBit(m)] = q.tail[lowestBit(m)] = q.capacity;
        q.frontKey[lowestBit(m)] = kEmptyKey;
    }
    q.occupied = 0;
}

// Adds the end e, lower than every end held.
inline __attribute__((always_inline)) void push(EndQueues& q, const Costs& c, uint32_t e) {
    const uint32_t t = (e + kLengthShift) % format::kLengthGroupMax;
    uint32_t* s = q.slots.get() + std::size_t{t} * q.capacity;
    const uint32_t k = c.key(e);
    while (q.head[t] < q.tail[t] && c.key(s[q.head[t]]) >= k) ++q.head[t];
    s[--q.head[t]] = e;
    if (q.head[t] + 1 == q.tail[t]) q.frontKey[t] = k;
    q.occupied |= 1u << t;
}

// Drops the ends above `last`.
void dropAbove(EndQueues& q, const Costs& c, uint32_t last) {
    for (uint32_t m = q.occupied; m != 0; m &= m - 1) {
        const unsigned r = lowestBit(m);
        const uint32_t* rs = q.slots.get() + std::size_t{r} * q.capacity;
        const uint32_t tail = q.tail[r];
        while (q.head[r] < q.tail[r] && rs[q.tail[r] - 1] > last) --q.tail[r];
        if (q.head[r] == q.tail[r]) {
            q.head[r] = q.tail[r] = q.capacity;
            q.frontKey[r] = kEmptyKey;
            q.occupied &= ~(1u << r);
        } else if (q.tail[r] != tail) {
            q.frontKey[r] = c.key(rs[q.tail[r] - 1]);
        }
    }
}

struct LongChoice {
    uint32_t bits;  // length groups and the rest after the match
    uint32_t end;
};

LongChoice queuedBest(const EndQueues& q, uint32_t i) {
    const uint32_t rho = i % format::kLengthGroupMax;
    const uint32_t base = kLengthGroup * (i / format::kLengthGroupMax);
    // The least key, less a group where t < rho, over the seven queues;
    // kEmptyKey less a group stays above every cost.
    uint32_t least = kEmptyKey;
    uint32_t chosen = 0;
    for (uint32_t t = 0; t < 7; ++t) {
        const uint32_t key = q.frontKey[t] - (t < rho ? kLengthGroup : 0);
        chosen = key < least ? t : chosen;
        least = std::min(least, key);
    }
    if (least - base >= kInfinite) return {kInfinite, 0};
    return {least - base, q.slots[std::size_t{chosen} * q.capacity + q.tail[chosen] - 1]};
}

// Length-group bits of the long match ending k + 5 bytes on.
struct ScanGroups {
    uint32_t bits[kScanLimit - 4];
};
constexpr ScanGroups makeScanGroups() {
    ScanGroups g = {};
    for (uint32_t k = 0; k < kScanLimit - 4; ++k)
        g.bits[k] = static_cast<uint32_t>(longLengthBits(k + format::kShortestLongMatch));
    return g;
}
constexpr ScanGroups kScanGroups = makeScanGroups();

// The least cost first, in a loop without a branch the compiler can widen,
// then where it is.
LongChoice scannedBest(const Costs& c, uint32_t i, uint32_t longest) {
    const uint32_t* after = c.afterMatch + i + format::kShortestLongMatch;
    const uint32_t count = longest - (format::kShortestLongMatch - 1);
    uint32_t best = kInfinite;
    for (uint32_t k = 0; k < count; ++k) best = std::min(best, kScanGroups.bits[k] + after[k]);
    uint32_t k = 0;
    while (kScanGroups.bits[k] + after[k] != best) ++k;
    return {best, i + format::kShortestLongMatch + k};
}

// The window of ends of one long class: [i + 5, i + longest].
struct LongClass {
    EndQueues queues;
    bool queued;   // the queues hold the window of the step before
    uint32_t top;  // its highest end
};

// The cheapest long match of the class at i: its length groups plus the
// cost after it, and its end. Steps go from n down, one position each.
// Where `weighed` is false the queues only follow the window and no choice
// is made.
LongChoice bestLong(LongClass& lc, const Costs& c, uint32_t i, uint32_t longest, bool weighed) {
    if (longest <= kScanLimit) {
        if (lc.queued) clear(lc.queues);
        lc.queued = false;
        if (longest < format::kShortestLongMatch || !weighed) return {kInfinite, 0};
        return scannedBest(c, i, longest);
    }
    // Inside a long match followed by the finder the window keeps its top,
    // and nothing is dropped.
    if (!lc.queued) {
        for (uint32_t e = i + longest; e > i + format::kShortestLongMatch; --e)
            push(lc.queues, c, e);
        lc.queued = true;
    } else if (i + longest < lc.top) {
        dropAbove(lc.queues, c, i + longest);
    }
    lc.top = i + longest;
    push(lc.queues, c, i + format::kShortestLongMatch);
    return weighed ? queuedBest(lc.queues, i) : LongChoice{kInfinite, 0};
}

// What the records hold once a position's step is done.
enum MatchKind : uint32_t { kNoKind, kLength2, kLength3, kLength4, kShort, kWide };
constexpr uint32_t kStartsRun = 1u << 8;  // afterMatch: a run, not a match
constexpr uint32_t kContinues = 1u << 9;  // inRun[p]: bit 9 + p, add a literal

// A literal run not yet written: the next piece may go on with it.
struct PendingRun {
    const uint8_t* start;
    uint32_t length;
};

void flush(TokenWriter& out, PendingRun& run) {
    if (run.length != 0) putRun(out, run.start, run.length);
    run.length = 0;
}

// A long match weighed at two lengths (Weighing::kTwoLengths): its whole
// length, and the longest length with one length group fewer.
LongChoice longAtTwoLengths(const uint32_t* afterMatch, uint32_t i, uint32_t longest) {
    if (longest < format::kShortestLongMatch) return {kInfinite, 0};
    const auto groups = static_cast<uint32_t>(
        groupCount(longest - format::kShortestLongMatch, format::kLengthGroupMax));
    LongChoice best = {kLengthGroup * groups + afterMatch[i + longest], i + longest};
    if (groups > 1) {
        const uint32_t fewer =
            i + format::kShortestLongMatch - 1 + format::kLengthGroupMax * (groups - 1);
        const uint32_t bits = kLengthGroup * (groups - 1) + afterMatch[fewer];
        if (bits < best.bits) best = {bits, fewer};
    }
    return best;
}

// The path search over the finder's records, then the forward walk that
// writes the tokens. A run that ends the source is left in `pending`.
// kTwoLengthsOnly: long matches weighed at two lengths, not at every one.
template <bool kTwoLengthsOnly>
int parseRecords(const ParseInput& in, TokenWriter& out, const PositionMatches* records,
                 PendingRun& pending) {
    const uint32_t n = in.size;
    const WorkArray<uint32_t> afterMatch = allocateWork<uint32_t>(std::size_t{n} + 1);
    // Each position's decision once its step is done: the match's length and
    // which of the records' matches, and the states' choices.
    const WorkArray<uint32_t> lengths = allocateWork<uint32_t>(std::size_t{n} + 1);
    const WorkArray<uint32_t> decisions = allocateWork<uint32_t>(std::size_t{n} + 1);
    LongClass shortEnds = {{}, false, 0};
    LongClass wideEnds = {{}, false, 0};
    if (!afterMatch || !lengths || !decisions ||
        (!kTwoLengthsOnly && (!makeQueues(shortEnds.queues, n) || !makeQueues(wideEnds.queues, n))))
        return PPERR_NOMEM;

    const format::WidthTable& table = in.table;
    const uint32_t bits2 = shortMatchBits(table, 2);
    const uint32_t bits3 = shortMatchBits(table, 3);
    const uint32_t bits4 = shortMatchBits(table, 4);
    const uint32_t shortBase = longMatchBaseBits(table, false);
    const uint32_t wideBase = longMatchBaseBits(table, true);
    const bool wideIsNarrower = wideBase < shortBase;
    const Costs costs = {afterMatch.get()};

    afterMatch[n] = 0;
    uint32_t inRun[3] = {0, 0, 0};  // at i + 1
    for (uint32_t i = n; i-- > 0;) {
        const PositionMatches& pm = records[i];
        uint32_t match = kInfinite;
        uint32_t kind = kNoKind;
        uint32_t length = 0;
        auto consider = [&](uint32_t bits, uint32_t k, uint32_t m) {
            if (bits < match) {
                match = bits;
                kind = k;
                length = m;
            }
        };
        if (pm.offset2 != kNoMatch) consider(bits2 + afterMatch[i + 2], kLength2, 2);
        if (pm.offset3 != kNoMatch) consider(bits3 + afterMatch[i + 3], kLength3, 3);
        if (pm.offset4 != kNoMatch) consider(bits4 + afterMatch[i + 4], kLength4, 4);
        if (kTwoLengthsOnly) {
            const LongChoice s = longAtTwoLengths(afterMatch.get(), i, pm.shortLength);
            if (s.bits != kInfinite) consider(shortBase + s.bits, kShort, s.end - i);
            if (pm.wideLength > pm.shortLength || wideIsNarrower) {
                const LongChoice w = longAtTwoLengths(afterMatch.get(), i, pm.wideLength);
                consider(wideBase + w.bits, kWide, w.end - i);
            }
        } else {
            const LongChoice s = bestLong(shortEnds, costs, i, pm.shortLength, true);
            if (s.bits != kInfinite) consider(shortBase + s.bits, kShort, s.end - i);
        }
        // A wide match no longer than the short one costs more than it
        // (unless the wide offset is the narrower): it is not weighed then,
        // and the wide class is skipped while that keeps its queues'
        // rebuilding short.
        const bool wideWeighed = pm.wideLength > pm.shortLength || wideIsNarrower;
        if (!kTwoLengthsOnly && (wideWeighed || pm.wideLength > kScanLimit || wideEnds.queued)) {
            const LongChoice w = bestLong(wideEnds, costs, i, pm.wideLength, wideWeighed);
            if (w.bits != kInfinite) consider(wideBase + w.bits, kWide, w.end - i);
        }

        uint32_t decision = kind;
        const uint32_t run = kRunStart + inRun[1];
        if (run <= kFlag + match) {
            afterMatch[i] = run;
            decision |= kStartsRun;
        } else {
            afterMatch[i] = kFlag + match;
        }
        uint32_t next[3];
        for (uint32_t p = 0; p < 3; ++p) {
            const uint32_t more = kLiteral + (p == 0 ? kRunGroup : 0) + inRun[(p + 1) % 3];
            if (more < match) {
                next[p] = more;
                decision |= kContinues << p;
            } else {
                next[p] = match;
            }
        }
        std::copy_n(next, 3, inRun);
        lengths[i] = length;
        decisions[i] = decision;
    }

    // The forward walk along the decisions.
    uint32_t i = 0;
    while (i < n) {
        if ((decisions[i] & kStartsRun) != 0) {
            const uint32_t start = i;
            uint32_t k = 1;
            ++i;
            while (i < n && (decisions[i] & (kContinues << (k % 3))) != 0) {
                ++k;
                ++i;
            }
            if (pending.length == 0) pending.start = in.data + start;
            pending.length += k;
            if (i == n) break;
        }
        flush(out, pending);
        const PositionMatches& pm = records[i];
        const uint32_t length = lengths[i];
        uint32_t offset = 0;
        switch (decisions[i] & 0xFF) {
            case kLength2:
                offset = pm.offset2;
                break;
            case kLength3:
                offset = pm.offset3;
                break;
            case kLength4:
                offset = pm.offset4;
                break;
            case kShort:
                offset = pm.shortOffset;
                break;
            case kWide:
                offset = pm.wideOffset;
                break;
            default:
                return PPERR_INTERNAL;
        }
        putMatch(out, length, offset + 1);
        i += length;
    }
    return 0;
}

}  // namespace

// Pieces of level.piece positions keep the records and the parse's arrays in
// the cache. A match does not cross a piece's end, and a run that ends one
// piece goes on into the next if that starts with one.
int shortestPathParse(const ParseInput& in, const Level& level, TokenWriter& out,
                      ProgressState& progress) {
    const uint32_t piece = level.piece;
    const WorkArray<PositionMatches> records =
        allocateWork<PositionMatches>(std::min(in.size, piece));
    HashTables tables;
    if (!records || !makeHashTables(tables, in.windows)) return PPERR_NOMEM;
    PendingRun run = {in.data, 0};
    for (uint32_t begin = 0; begin < in.size;) {
        const uint32_t end = begin + std::min(in.size - begin, piece);
        const int found =
            findMatchesHashed(in, tables, begin, end, records.get(), level.depth, progress);
        if (found != 0) return found;
        const ParseInput one = {in.data + begin, end - begin, in.table, in.windows};
        const int parsed = level.weighing == Weighing::kTwoLengths
                               ? parseRecords<true>(one, out, records.get(), run)
                               : parseRecords<false>(one, out, records.get(), run);
        if (parsed != 0) return parsed;
        begin = end;
    }
    flush(out, run);
    return 0;
}

}  // namespace vormex

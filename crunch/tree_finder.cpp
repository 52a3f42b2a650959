// The tree finder of levels 8 and 9: binary trees over the reversed source,
// and runs of one byte beside them. The walk has no bound, and so gives the
// nearest match of every class (tree_finder.h).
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
// Positions beyond the reach (the widest window but length 2's, 2^w3 for a
// rising table) are cut off as the walk reaches them; the walk goes on
// until then.
//
// Comparisons stop at kCap = 2 * reach bytes, and a position that matches the
// current one that far is replaced by it. This loses nothing: when two
// positions within the reach both match at least twice it, their distances
// are periods of those bytes, hence so is their greatest common divisor
// (two periods of a string at least as long as their sum make their
// greatest common divisor a period too), and both matches end at the same
// byte. So a
// match capped at kCap is extended once by comparing on, and every other
// capped match of the same position ends at the same place. The end found is
// kept: while it lies kCap or more ahead, a capped match ends there without
// a comparison, and the tree walk takes its length at that distance without
// one. A comparison that is not capped ends exactly where it was found to,
// so the ends of those past eight bytes are kept too, one per distance
// modulo kKnownEnds: on repeated text the next walks meet the same
// distances, and take the lengths there, one less a byte on, without
// comparing the long prefixes again.
//
// Runs. Inside a run of one byte b every earlier position of the run matches
// alike, so a tree walk would meet all of them: a run of a few thousand
// bytes cost millions of steps. So a position j followed by at least
// kRunTree equal bytes (k = the run's bytes from j on, the run ending at p)
// is neither looked up nor put in the tree. Its matches follow from the
// run's shape: a match of up to k bytes comes from any earlier position
// with at least that many b's ahead (distance 1 inside the run), and a
// longer one only from q = p' - k with p' the end of an earlier run of b of
// at least k bytes, reaching k + lcp(p, p') bytes from distance p - p'. The
// earlier runs of five bytes and more within the window are kept with their
// ends; the nearest runs of three and four bytes of each byte value give the
// length-3 and length-4 matches of a run's first position. The tree keeps
// every other position; no match of one of those can need a position it
// lacks: its first bytes b^m c (m < kRunTree) are matched by q only if q has
// exactly m b's ahead (or, for m bytes, by the last m of a longer run, which
// are in the tree and nearer than the rest of that run).
//
// Length-2 matches come from a table of the last position of every two-byte
// prefix: the nearest such match is the one needed.
//
// Cost. A position whose hash has no position within the reach, as most of
// data without repeats, takes no walk: the table look-ups alone. The walk
// itself is a function of its own, one without a step count for level 9,
// and one that reads without bound checks for all positions but the last
// kCap + 8. The finder is one block sized by its reach (treeFinderBytes).
#include "crunch/tree_finder.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <new>

#include "crunch/match_bytes.h"
#include "crunch/work_memory.h"

namespace vormex {
namespace {

constexpr uint32_t kNone = kNoPosition;
// The finder's tables hold stamps, whole positions plus kStale (a window
// of 2^16 leaves no room in 16 bits for telling stale entries apart); a
// position's age is told from the current one's stamp. An entry of zero, as
// the block is allocated, is kStale old or more: no source lasts long
// enough for that to come near a window. A stamp's child slots are its
// position's, as kStale is a multiple of their count.
constexpr uint32_t kStale = 0x80000000u;
static_assert(kStale - format::kMaxDecrunchedSize > 2 * kWidestWindow);
static_assert(kStale % (2 * kWidestWindow) == 0);

inline uint32_t stampOf(uint32_t i) {
    return i + kStale;
}

// Positions with at least this many equal bytes ahead are run positions.
constexpr uint32_t kRunTree = 16;
// Runs of five bytes or more whose ends lie within a reach: at most one per
// five bytes of it and one more at each end; a power of two for the mask.
inline uint32_t historySize(uint32_t reach) {
    return std::bit_ceil(reach / format::kShortestLongMatch + 2);
}

struct RunEntry {
    uint32_t end;  // the first position after the run
    uint32_t length;
    uint32_t byte;
};

// An earlier run of the current run's byte: its length, the distance of its
// end from the current run's end, and how far the bytes after both ends
// agree.
struct RunCandidate {
    uint32_t length;
    uint32_t distance;
    uint32_t extension;
};

// An exact end the walk found for a distance: the bytes at p and p -
// distance agree up to `end` and differ there (or the source ends), for
// every p before `end` the walk has come to.
struct KnownEnd {
    uint32_t distance;  // 0: none
    uint32_t end;
};
// The walks' exact ends, one per distance modulo their count.
constexpr uint32_t kKnownEnds = 256;

// The best extension seen for one long class.
struct ClassBest {
    uint32_t extension;
    uint32_t distance;  // 0: none yet
};

}  // namespace

struct TreeFinder {
    const uint8_t* data;
    uint32_t n;
    Windows w;
    uint32_t reach;  // the farthest distance searched (searchReach)
    uint32_t cap;
    // The positions before it have kCap + 8 bytes or more ahead (walkTree's
    // kFar).
    uint32_t farEnd;
    uint32_t slotMask;
    uint32_t roots[std::size_t{1} << kHash3Bits];
    uint32_t last2[65536];
    uint32_t* children;  // 2 (slotMask + 1) entries, just after the finder
    // The end of the last capped match and its distance.
    uint32_t knownEnd;
    uint32_t knownDistance;
    KnownEnd ends[kKnownEnds];

    // The run of equal bytes that holds the current position.
    uint32_t runStart;
    uint32_t runEnd;
    // The latest end of a run of three (four) bytes or more of each value.
    uint32_t lastRun3[256];
    uint32_t lastRun4[256];
    RunEntry* history;      // historySize(reach) entries, after the children
    uint32_t historyMask;   // historySize(reach) - 1
    uint32_t historyCount;  // entries ever added; the newest historySize kept

    // The current run's candidates, longest first, for run positions.
    uint32_t candidatesFor;  // the run end they are for, kNone for none
    uint32_t candidateCount;
    uint32_t candidateNext;        // those before it have lengths >= the current k
    uint32_t candidatesExtending;  // the first ones, those that can extend
    RunCandidate* candidates;      // historySize(reach) entries, after the history
    ClassBest bestShort;
    ClassBest bestWide;
    // The end of the last extension compared past kCap and its distance.
    uint32_t extendedEnd;
    uint32_t extendedDistance;
};

void TreeFinderDeleter::operator()(TreeFinder* f) const {
    std::free(f);
}

namespace {

// The finder is one block, sized by its reach: the record, then two child
// slots for each of twice the reach's positions (so that the slot of a
// position exactly one reach back is not the current one's; a power of two
// for the mask), then the history of runs and as many candidates.
struct Layout {
    uint32_t slots;
    uint32_t historyEntries;
    std::size_t bytes;
};

Layout layoutFor(uint32_t reach) {
    Layout l;
    l.slots = 2 * std::bit_ceil(reach);
    l.historyEntries = historySize(reach);
    l.bytes = sizeof(TreeFinder) + 2 * std::size_t{l.slots} * sizeof(uint32_t) +
              l.historyEntries * (sizeof(RunEntry) + sizeof(RunCandidate));
    return l;
}

}  // namespace

std::size_t treeFinderBytes(const Windows& w) {
    return layoutFor(searchReach(w)).bytes;
}

std::size_t treeFinderBytes() {
    return layoutFor(kWidestWindow).bytes;
}

TreeFinderPtr makeTreeFinder(const ParseInput& in, uint32_t start) {
    const uint32_t reach = searchReach(in.windows);
    const Layout layout = layoutFor(reach);
    const uint32_t slots = layout.slots;
    const std::size_t childCount = 2 * std::size_t{slots};
    // Zero, for the tables: nothing is touched before it is used.
    TreeFinderPtr f(static_cast<TreeFinder*>(std::calloc(1, layout.bytes)));
    if (!f) return f;
    f->data = in.data;
    f->n = in.size;
    f->w = in.windows;
    f->reach = reach;
    f->cap = 2 * reach;
    f->farEnd = in.size >= f->cap + 8 ? in.size - f->cap - 7 : 0;
    f->slotMask = slots - 1;
    f->children = reinterpret_cast<uint32_t*>(f.get() + 1);
    f->history = reinterpret_cast<RunEntry*>(f->children + childCount);
    f->historyMask = layout.historyEntries - 1;
    f->candidates = reinterpret_cast<RunCandidate*>(f->history + layout.historyEntries);
    f->knownEnd = f->knownDistance = 0;
    // The first position may lie inside a run that began before it.
    const uint8_t* data = in.data;
    uint32_t runStart = start;
    uint32_t runEnd = start;
    if (start < in.size) {
        while (runStart > 0 && data[runStart - 1] == data[start]) --runStart;
        for (++runEnd; runEnd < in.size && data[runEnd] == data[start];) ++runEnd;
    }
    f->runStart = runStart;
    f->runEnd = runEnd;
    std::fill_n(f->lastRun3, 256, kNone);
    std::fill_n(f->lastRun4, 256, kNone);
    f->historyCount = 0;
    f->candidatesFor = kNone;
    f->candidateCount = f->candidateNext = f->candidatesExtending = 0;
    f->extendedEnd = f->extendedDistance = 0;
    return f;
}

namespace {

// Records the run that has just ended, of three bytes or more.
__attribute__((noinline)) void recordRun(TreeFinder& f) {
    const uint32_t length = f.runEnd - f.runStart;
    const uint32_t byte = f.data[f.runStart];
    f.lastRun3[byte] = f.runEnd;
    if (length >= 4) f.lastRun4[byte] = f.runEnd;
    if (length >= format::kShortestLongMatch)
        f.history[f.historyCount++ & f.historyMask] = {f.runEnd, length, byte};
}

// Moves on to the run that starts at i, recording the one that ends there;
// kAhead: the source goes on past i + 1.
template <bool kAhead>
inline void enterRun(TreeFinder& f, uint32_t i) {
    if (f.runEnd - f.runStart >= 3) recordRun(f);
    const uint8_t* data = f.data;
    uint32_t e = i + 1;
    if ((kAhead || e < f.n) && data[e] == data[i]) {
        for (++e; e < f.n && data[e] == data[i];) ++e;
    }
    f.runStart = i;
    f.runEnd = e;
}

// How far the bytes at p and p - distance agree: compared up to kCap, past
// it from the end kept for that distance.
uint32_t extension(TreeFinder& f, uint32_t p, uint32_t distance) {
    const uint32_t limit = f.n - p;
    const uint8_t* s = f.data + p;
    const uint32_t capped = commonLength(s - distance, s, 0, std::min(f.cap, limit));
    if (capped < f.cap) return capped;
    if (f.extendedDistance != distance || f.extendedEnd < p + f.cap) {
        f.extendedEnd = p + commonLength(s - distance, s, f.cap, limit);
        f.extendedDistance = distance;
    }
    return f.extendedEnd - p;
}

// The earlier runs of the current run's byte within the window of its first
// position, with their extensions.
void gatherCandidates(TreeFinder& f) {
    const uint32_t p = f.runEnd;
    const uint32_t byte = f.data[f.runStart];
    f.candidateCount = 0;
    const uint32_t kept = f.historyMask + 1;
    const uint32_t oldest = f.historyCount > kept ? f.historyCount - kept : 0;
    for (uint32_t h = f.historyCount; h-- > oldest;) {
        const RunEntry& e = f.history[h & f.historyMask];
        // Runs that end within the window of the run's first position.
        if (f.runStart - e.end >= f.reach) break;
        if (e.byte != byte) continue;
        const uint32_t distance = p - e.end;
        f.candidates[f.candidateCount++] = {e.length, distance, extension(f, p, distance)};
    }
    // Inside the run only a run of at least kRunTree bytes with bytes in
    // common past both ends can beat distance 1: those first, longest first.
    RunCandidate* const first = f.candidates;
    RunCandidate* const middle = std::partition(
        first, first + f.candidateCount,
        [](const RunCandidate& c) { return c.extension > 0 && c.length >= kRunTree; });
    std::sort(first, middle, [](const RunCandidate& a, const RunCandidate& b) {
        return a.length != b.length ? a.length > b.length : a.distance < b.distance;
    });
    f.candidatesExtending = static_cast<uint32_t>(middle - first);
    f.candidateNext = 0;
    f.bestShort = f.bestWide = {0, 0};
    f.candidatesFor = p;
}

void absorb(ClassBest& best, const RunCandidate& c) {
    if (best.distance == 0 || c.extension > best.extension) best = {c.extension, c.distance};
}

void setLong(TreeMatches& pm, bool wide, uint32_t length, uint32_t distance) {
    if (length < format::kShortestLongMatch) return;
    if (wide) {
        pm.wideLength = length;
        pm.wideDistance = distance;
    } else {
        pm.shortLength = length;
        pm.shortDistance = distance;
    }
}

// A position with at least kRunTree equal bytes ahead (see the notes above).
__attribute__((noinline)) void findInRun(TreeFinder& f, uint32_t i, TreeMatches& pm) {
    const Windows& w = f.w;
    const uint32_t k = f.runEnd - i;
    if (f.candidatesFor != f.runEnd) gatherCandidates(f);
    while (f.candidateNext < f.candidatesExtending && f.candidates[f.candidateNext].length >= k) {
        const RunCandidate& c = f.candidates[f.candidateNext++];
        if (c.distance <= w.longShort) absorb(f.bestShort, c);
        if (c.distance <= w.longWide) absorb(f.bestWide, c);
    }
    if (i > f.runStart) {
        pm.distance3 = pm.distance4 = 1;
        for (bool wide : {false, true}) {
            const ClassBest& b = wide ? f.bestWide : f.bestShort;
            if (b.distance != 0 && b.extension > 0)
                setLong(pm, wide, k + b.extension, b.distance);
            else
                setLong(pm, wide, k, 1);
        }
        return;
    }
    // The run's first position: no distance 1.
    const uint32_t byte = f.data[i];
    if (f.lastRun3[byte] != kNone && i - (f.lastRun3[byte] - 3) <= w.length3)
        pm.distance3 = i - (f.lastRun3[byte] - 3);
    if (f.lastRun4[byte] != kNone && i - (f.lastRun4[byte] - 4) <= w.length4)
        pm.distance4 = i - (f.lastRun4[byte] - 4);
    for (bool wide : {false, true}) {
        const uint32_t window = wide ? w.longWide : w.longShort;
        uint32_t length = 0;
        uint32_t distance = 0;
        for (uint32_t c = 0; c < f.candidateCount; ++c) {
            const RunCandidate& r = f.candidates[c];
            uint32_t m = 0;
            uint32_t d = 0;
            if (r.length >= k && r.distance <= window) {
                // From the last k bytes of that run, on past both ends.
                m = k + r.extension;
                d = r.distance;
            } else if (r.distance - k < window) {
                // From as far into that run as the window reaches.
                m = std::min(r.length, window - (r.distance - k));
                d = m + r.distance - k;
            }
            if (m > length || (m == length && d < distance)) {
                length = m;
                distance = d;
            }
        }
        setLong(pm, wide, length, distance);
    }
}

// Inside a run the byte before matches for the rest of the run: the
// nearest match of every length up to it. The tree may lack that byte (the
// last run position before the run's last kRunTree bytes).
inline void takeRunBefore(const TreeFinder& f, uint32_t i, TreeMatches& pm) {
    const uint32_t k = f.runEnd - i;
    if (i == f.runStart || k < 3) return;
    pm.distance3 = 1;
    if (k >= 4) pm.distance4 = 1;
    if (k >= format::kShortestLongMatch && pm.shortLength <= k) setLong(pm, false, k, 1);
    if (k >= format::kShortestLongMatch && pm.wideLength <= k) setLong(pm, true, k, 1);
}

// A match the walk meets that is longer than all before it: the first one
// is the nearest of three bytes or more, the first of four bytes or more
// the nearest of those, and the last within each long window the longest
// there, as the distances met only grow.
inline void record(const TreeFinder& f, TreeMatches& pm, uint32_t before, uint32_t length,
                   uint32_t distance) {
    // The first match of all is three bytes or more (`before`, the longest
    // until now, starts at 2), and the first of four bytes or more the
    // first while `before` is shorter.
    if (before < 4) {
        if (before == 2 && distance <= f.w.length3) pm.distance3 = distance;
        if (length >= 4 && distance <= f.w.length4) pm.distance4 = distance;
    }
    if (length < format::kShortestLongMatch) return;
    if (distance <= f.w.longShort) {
        pm.shortLength = length;
        pm.shortDistance = distance;
    }
    if (distance <= f.w.longWide) {
        pm.wideLength = length;
        pm.wideDistance = distance;
    }
}

// Walks the tree from `node`, the root of position i's hash, within the
// reach, recording the matches it meets, and puts i there as the new root
// (see the notes above); `pendingBelow` is i's pair of child slots.
// kFar: the source goes on at least kCap + 8 bytes past i, so that eight
// bytes can be read past any length short of kCap without a bound check.
template <bool kFar>
__attribute__((noinline)) void walkTree(TreeFinder& f, uint32_t i, uint32_t node,
                                        uint32_t* pendingBelow, TreeMatches& pm) {
    const uint8_t* const s = f.data + i;
    const uint32_t stamp = stampOf(i);
    // Just after the record, so that they are reached from it.
    uint32_t* const children = reinterpret_cast<uint32_t*>(&f + 1);
    uint32_t* pendingAbove = pendingBelow + 1;
    const uint32_t maxLength = kFar ? f.cap : std::min(f.cap, f.n - i);
    uint32_t lengthBelow = 0;
    uint32_t lengthAbove = 0;
    uint32_t length = 0;
    uint32_t best = 2;
    uint32_t bestDistance = 0;
    uint32_t distance = stamp - node;
    while (true) {
        const uint8_t* m = s - distance;
        uint32_t* kids = &children[2 * std::size_t{node & f.slotMask}];
        // Most positions met differ within eight bytes past what they are
        // known to share; the end kept is looked at only where they do not.
        const uint64_t diff =
            kFar || length + 8 <= maxLength ? load64(m + length) ^ load64(s + length) : 0;
        if (diff != 0) {
            length += static_cast<uint32_t>(__builtin_ctzll(diff) >> 3);
            if (length > best) {
                // Past kCap only without the bound check; best is always
                // shorter than it.
                if (kFar && length >= maxLength) {
                    length = maxLength;
                    record(f, pm, best, length, distance);
                    best = length;
                    bestDistance = distance;
                    *pendingBelow = kids[0];
                    *pendingAbove = kids[1];
                    break;
                }
                record(f, pm, best, length, distance);
                best = length;
                bestDistance = distance;
            }
        } else {
            KnownEnd& known = f.ends[distance % kKnownEnds];
            // The end kept applies at its distance while it lies ahead.
            if (distance == f.knownDistance && f.knownEnd > i) {
                length = std::min(f.knownEnd - i, maxLength);
            } else if (known.distance == distance && known.end > i) {
                length = std::min(known.end - i, maxLength);
            } else {
                length = commonLength(m, s, length, maxLength);
                if (length < f.cap) known = {distance, i + length};
            }
            if (length > best) {
                record(f, pm, best, length, distance);
                best = length;
                bestDistance = distance;
            }
            // As long as the longest match allowed: i takes its place.
            if (length >= maxLength) {
                *pendingBelow = kids[0];
                *pendingAbove = kids[1];
                break;
            }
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
        distance = stamp - node;
        if (distance > f.reach) {
            *pendingBelow = 0;
            *pendingAbove = 0;
            break;
        }
    }

    takeRunBefore(f, i, pm);
    const uint32_t cap = f.cap;
    if (best == cap) {
        if (f.knownEnd < i + cap) {
            f.knownEnd = i + commonLength(s - bestDistance, s, cap, f.n - i);
            f.knownDistance = bestDistance;
        }
        if (pm.shortLength == cap) pm.shortLength = f.knownEnd - i;
        if (pm.wideLength == cap) pm.wideLength = f.knownEnd - i;
    }
}

}  // namespace

void findAt(TreeFinder& f, uint32_t i, TreeMatches& pm) {
    pm = {};
    const uint32_t n = f.n;
    if (i + 2 > n) {
        if (i >= f.runEnd) enterRun<false>(f, i);
        return;
    }
    if (i >= f.runEnd) enterRun<true>(f, i);
    const uint8_t* s = f.data + i;
    const uint32_t stamp = stampOf(i);
    uint32_t& last2 = f.last2[key2(s)];
    if (stamp - last2 <= f.w.length2) pm.distance2 = stamp - last2;
    last2 = stamp;
    if (i + 3 > n) return;
    if (f.runEnd - i >= kRunTree) {
        findInRun(f, i, pm);
        return;
    }
    uint32_t& root = f.roots[i + 4 <= n ? hash3Of4<kHash3Bits>(s) : hash3<kHash3Bits>(s)];
    const uint32_t node = root;
    root = stamp;
    uint32_t* slots = &f.children[2 * std::size_t{i & f.slotMask}];
    if (stamp - node > f.reach) {
        // No position of this hash within the reach, as at most positions
        // of data without repeats: no walk.
        slots[0] = slots[1] = 0;
        takeRunBefore(f, i, pm);
        return;
    }
    const bool far = i < f.farEnd;
    if (far)
        walkTree<true>(f, i, node, slots, pm);
    else
        walkTree<false>(f, i, node, slots, pm);
}

}  // namespace vormex

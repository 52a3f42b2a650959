// The parse of levels 8 and 9 (deep_parse.cpp): the tree finder and the
// shortest path over the token order's states, fused in one forward pass.
// deepParse runs the pass over the whole source on one thread; the pass's
// records and steps are declared here too, so that segments.cpp can run it
// over segments of the source on several threads.
#ifndef VORMEX_CRUNCH_DEEP_PARSE_H
#define VORMEX_CRUNCH_DEEP_PARSE_H

#include <cstddef>
#include <cstdint>

#include "crunch/levels.h"
#include "crunch/parse_input.h"
#include "crunch/parse_states.h"
#include "crunch/token_writer.h"
#include "crunch/tree_finder.h"
#include "crunch/windows.h"
#include "crunch/work_memory.h"
#include "decrunch/format.h"

namespace vormex {

// The decisions, n + 1 of each array: `low` holds the length and the low 8
// bits of the offset, `high` (highBytes each) the offset's top bits, the
// departure and the run bit (deep_parse.cpp).
struct Decisions {
    uint32_t* low;
    uint8_t* high;
    uint32_t highBytes;
};

// The offsets' top bits fit in one byte beside the departure and the run bit
// when no width of the table is above this: 5 bytes a position, else 6.
inline constexpr unsigned kNarrowDecisionWidth = 13;
inline uint32_t decisionHighBytes(const format::WidthTable& table) {
    for (const unsigned char w : table.widths)
        if (w > kNarrowDecisionWidth) return 2;
    return 1;
}

// The pass's records, explained in deep_parse.cpp.
inline constexpr uint32_t kRing = 64;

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
    bool overflowed;  // more origins than the bound allows: a fault
    uint32_t base;    // bits of the match before its length groups
    uint32_t head[7];
    uint32_t tail[7];
    uint32_t occupied;  // bit r: queue r holds origins
    // A copy of each occupied queue's front, and an end no later than the
    // earliest of theirs: no front is passed before it.
    Origin front[7];
    uint32_t frontsEnd;
};

// A long origin not yet queued: it reaches no end before origin + 5.
struct Waiting {
    bool present;
    Origin o;
};

struct DeepPass {
    const ParseInput* in;
    Decisions d;
    uint32_t writeFrom;  // decisions of earlier positions are not kept
    TreeFinder* finder;
    uint64_t ring[kRing];
    Queues shortQ;
    Queues wideQ;
    Waiting waiting[8][2];
    uint32_t waitingBits;  // bit 2k + c: waiting[k][c] is present
    bool wideIsNarrower;   // the wide offset is below 7 bits: it wins where it reaches
    // The previous position's states.
    uint32_t a;
    uint32_t l[3];
    // For each long class, the last match it put in the ring in full: its
    // origin, its departure cost and its ends (none when anchorTo is 0),
    // each of which holds no more than that match costs there.
    uint32_t anchorAt[2];
    uint32_t anchorG[2];
    uint32_t anchorFrom[2];
    uint32_t anchorTo[2];
};

// Everything the steps from a position on depend on besides the bytes: the
// pass's fields and the origins its queues hold, queue after queue.
struct Snapshot {
    DeepPass pass;
    WorkArray<Origin> origins;
};

// The origins one queue of a long class can hold at once, over a source of
// n bytes, for a class whose farthest distance is `window`:
// (2 * window + 2) / 7 + 1, and never more than the source has of one
// residue (deep_parse.cpp shows why).
uint32_t queueBound(uint32_t window, uint32_t n);
// The slots a pass over a source of n bytes takes: seven queues of each long
// class, each of its bound rounded up to a power of two.
std::size_t slotCount(const Windows& w, uint32_t n);
// The most origins the queues hold at once, which a snapshot keeps.
std::size_t heldBound(const Windows& w, uint32_t n);

// A pass from a plain start, its queues in `slots` (slotCount),
// keeping the decisions from `writeFrom` on.
void startPass(DeepPass& x, const ParseInput& in, Decisions d, uint32_t writeFrom,
               TreeFinder* finder, Origin* slots);
// Continues from a snapshot with the queues in `slots`.
void resumePass(DeepPass& x, const Snapshot& s, Decisions d, uint32_t writeFrom, TreeFinder* finder,
                Origin* slots);
// The steps of positions `from` to `last` (at most n); `startsPass` when
// `from` is the pass's first position.
void stepThrough(DeepPass& x, uint32_t from, uint32_t last, bool startsPass);
// More origins than the queues' bound allows met: a fault (PPERR_INTERNAL).
bool passOverflowed(const DeepPass& x);
// False when memory is short.
bool takeSnapshot(const DeepPass& x, Snapshot& s);
// A queued long origin that one pass holds where another holds a different
// one of the same residue, end, offset and cost: the decisions that come
// from `from` with `offset` come from `to` in the other pass.
struct OriginSwap {
    uint32_t from;
    uint32_t offset;
    uint32_t to;
};

// The swaps of the decisions from `begin` on (up to the next table's
// begin), sorted by origin and offset.
struct SwapTable {
    uint32_t begin;
    uint32_t count;
    const OriginSwap* swaps;
};

inline bool swapBefore(const OriginSwap& a, const OriginSwap& b) {
    return a.from != b.from ? a.from < b.from : a.offset < b.offset;
}

// The origin that stands for `origin` at `offset` in the table's segment.
uint32_t swappedOrigin(const SwapTable& t, uint32_t origin, uint32_t offset);

// Whether the costs of b are those of a plus one constant, stored through
// `shift` (a less b), and all else is the same but for queued origins that
// differ in place alone: then the steps from here on decide alike, the
// matches from b's origins standing for a's. Those origins go to `swaps`
// (room for every origin b's queues hold), their number to `swapCount`.
bool sameUpToShift(const Snapshot& sa, const Snapshot& sb, int64_t& shift, OriginSwap* swaps,
                   uint32_t& swapCount);
// The origins the queues of `s` hold.
uint32_t queuedOrigins(const Snapshot& s);
// The least state after step n, and its cost through `least`.
TokenState leastState(const DeepPass& x, uint32_t& least);
// The walk back from n along the decisions from `last`, the least state at
// n, leaving each token in the decision at its first position; a match whose
// origin a table of `tables` (by rising begin, the first at 0) swaps for
// another is taken from that one.
void traceBack(uint32_t n, Decisions d, TokenState last, const SwapTable* tables = nullptr,
               uint32_t tableCount = 0);

// The whole parse on the calling thread: the pass, then the walk back.
// Stores the stream's bit count. Returns 0, PPERR_NOMEM, PPERR_ABORTED or
// PPERR_INTERNAL.
int deepParse(const ParseInput& in, ProgressState& progress, Decisions d, uint64_t& bits);
// Writes the tokens the walk back left. Returns 0 or PPERR_INTERNAL.
int writeDeepTokens(const ParseInput& in, TokenWriter& out, Decisions d);

}  // namespace vormex

#endif

// The crunching levels, in one table: every decision a level makes. A row
// names the level's strategy (its parse and the finder that parse runs
// over, each in a file of its own), how deep the finder searches, in what
// pieces the parse goes, how it weighs long matches, whether the result is
// the optimum, and whether it may run on several threads. The code reads
// these columns and decides nothing per level itself. How near each level
// comes to the optimum and how fast it runs is measured in
// docs/benchmarks.md.
//
// Level 8 is level 9 on one thread: a tree walk bounded in depth wrote the
// same sizes as the unbounded one (within 0.2%) at the same speed on one
// thread, so no bound earned a level of its own between 7 and 9.
#ifndef VORMEX_CRUNCH_LEVELS_H
#define VORMEX_CRUNCH_LEVELS_H

#include <cstdint>
#include <iterator>

#include "vormex/crunch.h"

namespace vormex {

// A level's parse and the finder it runs over.
enum class Strategy : uint8_t {
    // lazy_parse.cpp: a one-step lazy choice by the bits saved over a few
    // hash candidates per position, in one pass.
    kLazy,
    // shortest_path_parse.cpp: a backward shortest path over the records of
    // the hash finder (hash_finder.cpp).
    kShortestPath,
    // deep_parse.cpp: a forward shortest path fused with the tree finder
    // (tree_finder.cpp); on several threads in segments (segments.cpp).
    kDeep,
};

// How a parse weighs a long match the finder offers.
enum class Weighing : uint8_t {
    // At its whole length only.
    kWholeLength,
    // At its whole length and at the longest length with one length group
    // fewer.
    kTwoLengths,
    // At every length from 5 up to its whole length (parse_states.h).
    kEveryLength,
};

struct Level {
    Strategy strategy;
    // kShortestPath: chain links walked per position; kDeep: 0, the tree
    // walk meets every position within the reach; kLazy: 0, a fixed few
    // candidates.
    uint32_t depth;
    // Positions parsed at a time, so that the parse's arrays stay in the
    // cache: a match ends within its piece, and a run that ends one goes on
    // into the next. 0: the whole source at once (kDeep), or no arrays by
    // position at all (kLazy).
    uint32_t piece;
    Weighing weighing;
    // The parse writes the fewest stream bits the table allows: the finder
    // gives the nearest match of every class, every length is weighed.
    bool exact;
    // The parse may share the source among threads (segments.cpp).
    bool threads;
};

// The pieces of levels 2 to 7: small enough that a piece's arrays stay in
// the cache (shortest_path_parse.cpp counts their bytes per position).
inline constexpr uint32_t kChainPiece = uint32_t{1} << 15;

inline constexpr Level kLevels[] = {
    // strategy, depth, piece, weighing, exact, threads
    {Strategy::kLazy, 0, 0, Weighing::kWholeLength, false, false},                     // no level 0
    {Strategy::kLazy, 0, 0, Weighing::kWholeLength, false, false},                     // 1
    {Strategy::kShortestPath, 4, kChainPiece, Weighing::kTwoLengths, false, false},    // 2
    {Strategy::kShortestPath, 6, kChainPiece, Weighing::kTwoLengths, false, false},    // 3
    {Strategy::kShortestPath, 8, kChainPiece, Weighing::kTwoLengths, false, false},    // 4
    {Strategy::kShortestPath, 8, kChainPiece, Weighing::kEveryLength, false, false},   // 5
    {Strategy::kShortestPath, 10, kChainPiece, Weighing::kEveryLength, false, false},  // 6
    {Strategy::kShortestPath, 12, kChainPiece, Weighing::kEveryLength, false, false},  // 7
    {Strategy::kDeep, 0, 0, Weighing::kEveryLength, true, false},                      // 8
    {Strategy::kDeep, 0, 0, Weighing::kEveryLength, true, true},                       // 9
};
static_assert(std::size(kLevels) == PP_LEVEL_MAX + 1);

// What the parses can do, against what the rows ask of them.
constexpr bool rowsArePossible() {
    for (const Level& l : kLevels) {
        // The lazy parse weighs the whole length only, the deep parse every
        // one, the shortest path two or all.
        if ((l.strategy == Strategy::kLazy) != (l.weighing == Weighing::kWholeLength)) return false;
        if (l.strategy == Strategy::kDeep && l.weighing != Weighing::kEveryLength) return false;
        // Only the tree walk gives the nearest match of every class; the hash
        // finder's matches are true ones, not the best.
        if (l.exact != (l.strategy == Strategy::kDeep)) return false;
        if (l.strategy == Strategy::kDeep && l.depth != 0) return false;
        // Only an exact walk's matches do not depend on where a thread's
        // finder started, which the segments need to give the same image.
        if (l.threads && !l.exact) return false;
        // The deep parse takes the source whole, the lazy one needs no
        // pieces; the others go in pieces.
        if ((l.piece == 0) != (l.strategy == Strategy::kDeep || l.strategy == Strategy::kLazy))
            return false;
    }
    return true;
}
static_assert(rowsArePossible());

// The most threads one crunch uses; more asked for are taken as this many.
// A build without threads (WebAssembly without its thread support) crunches
// on the calling thread alone, whatever is asked.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
inline constexpr uint32_t kMaxThreads = 1;
#else
inline constexpr uint32_t kMaxThreads = 64;
#endif

}  // namespace vormex

#endif

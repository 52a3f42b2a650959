// The exact match finder of the optimal parse.
//
// For every position of the reversed source it gives, for each of the
// table's match classes, the nearest match that class can code: a length-2
// match within 2^w0, a length-3 one within 2^w1, a length-4 one within 2^w2,
// and the longest match within 128 (the 7-bit offset) and within 2^w3. Within
// one class the cost depends on the class alone, so these are all the parse
// needs to weigh every match the format allows.
#ifndef VORMEX_CRUNCH_MATCH_FINDER_H
#define VORMEX_CRUNCH_MATCH_FINDER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crunch/parse.h"

namespace vormex {

inline constexpr uint16_t kNoMatch = 0xFFFF;

// One position's matches. Distances are stored less one (the offset field),
// kNoMatch where the class has none; the long lengths are 0 below 5.
struct PositionMatches {
    uint32_t shortLength;  // longest within 128
    uint32_t wideLength;   // longest within 2^w3
    uint16_t offset2;
    uint16_t offset3;
    uint16_t offset4;
    uint16_t shortOffset;
    uint16_t wideOffset;
};

// A position with no match of any class.
inline constexpr PositionMatches kNoMatches = {
    .shortLength = 0,
    .wideLength = 0,
    .offset2 = kNoMatch,
    .offset3 = kNoMatch,
    .offset4 = kNoMatch,
    .shortOffset = kNoMatch,
    .wideOffset = kNoMatch,
};

// The binary-tree finder, one position at a time: findAt is called for
// every position from `start` up, in order, and gives that position's
// matches. `depth` bounds the positions met per walk; with kExactDepth there
// is no bound and the matches are the nearest of each class (the longest
// for the long classes), which depend on the bytes alone, not on where the
// finder started, for every position at least one widest window past
// `start`. With a bound they are matches, not necessarily the best ones.
inline constexpr uint32_t kExactDepth = 0xFFFFFFFFu;
struct TreeFinder;
struct TreeFinderDeleter {
    void operator()(TreeFinder* f) const;
};
using TreeFinderPtr = std::unique_ptr<TreeFinder, TreeFinderDeleter>;
// Null when memory is short.
TreeFinderPtr makeTreeFinder(const ParseInput& in, uint32_t depth, uint32_t start);
void findAt(TreeFinder& f, uint32_t i, PositionMatches& pm);
// The heap a finder takes, whatever the source.
std::size_t treeFinderBytes();

// The same records from hash tables: the nearest two-byte match, the last
// position of a like three-byte hash and `probes` links of a four-byte hash
// chain; inside long matches no search. True matches, not always the best.
// The tables carry over from one block of positions to the next; matches
// end within the block.
struct HashTables {
    std::unique_ptr<uint32_t[]> last2;
    std::unique_ptr<uint32_t[]> head3;
    std::unique_ptr<uint32_t[]> head4;
    std::unique_ptr<uint32_t[]> previous;  // by position modulo twice the window
    uint32_t slotMask;
};
bool makeHashTables(HashTables& t, const Windows& w);
// Fills out[0 .. end - begin) for the positions begin .. end; blocks come in
// order.
int findMatchesHashed(const ParseInput& in, HashTables& t, uint32_t begin, uint32_t end,
                      PositionMatches* out, uint32_t probes, ProgressState& progress);

}  // namespace vormex

#endif

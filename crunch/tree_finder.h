// The tree finder of levels 8 and 9 (tree_finder.cpp), which deep_parse.cpp
// runs fused with its pass.
//
// For every position of the reversed source it gives, for each of the
// table's match classes, the nearest match that class can code: a length-2
// match within 2^w0, a length-3 one within 2^w1, a length-4 one within 2^w2,
// and the longest match within 128 (the 7-bit offset) and within 2^w3, as
// plain distances up to the windows (TreeMatches in position_matches.h),
// 2^16 included.
#ifndef VORMEX_CRUNCH_TREE_FINDER_H
#define VORMEX_CRUNCH_TREE_FINDER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crunch/parse_input.h"
#include "crunch/position_matches.h"

namespace vormex {

// The binary-tree finder, one position at a time: findAt is called for
// every position from `start` up, in order, and gives that position's
// matches: the nearest of each class (the longest for the long classes),
// which depend on the bytes alone, not on where the finder started, for
// every position at least one widest window past `start`.
//
// Worst case, per position: a walk meets at most the positions within the
// search's reach (searchReach), as each step goes to an older one; each is compared over at most 2
// * reach bytes past what the walk already knows it shares. A position inside a long run of one
// byte takes no walk (tree_finder.cpp); each such run weighs the earlier runs of five bytes or more
// within the reach, each compared once for the whole run. The slowest shape is short runs of one
// byte between single other bytes (crunch/cruncher.cpp).
struct TreeFinder;
struct TreeFinderDeleter {
    void operator()(TreeFinder* f) const;
};
using TreeFinderPtr = std::unique_ptr<TreeFinder, TreeFinderDeleter>;
// Null when memory is short.
TreeFinderPtr makeTreeFinder(const ParseInput& in, uint32_t start);
void findAt(TreeFinder& f, uint32_t i, TreeMatches& pm);
// The heap a finder takes for the windows `w`, whatever the source: tables
// of a fixed size, and per byte of the search's reach (searchReach) the
// trees' child slots and the records of earlier runs.
std::size_t treeFinderBytes(const Windows& w);
// The most a finder takes, for the widest windows.
std::size_t treeFinderBytes();

}  // namespace vormex

#endif

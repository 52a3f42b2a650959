// The hash finder of levels 2 to 7 (hash_finder.cpp), whose records
// shortest_path_parse.cpp weighs.
//
// For each position it gives the records the tree finder gives
// (position_matches.h) from hash tables: the nearest two-byte match, the
// last position of a like three-byte hash and of a like seven-byte hash, up
// to `probes` links of a four-byte hash chain and, for a run of one byte, the nearest earlier run
// at least as long and the nearest run that the same byte ends; inside long
// matches no search. True matches, not
// always the best. A position searched compares at most `probes` + 1
// candidates, each up to kLongestStep bytes; the last seven, too near the
// end for the hashes, look back over the whole window.
#ifndef VORMEX_CRUNCH_HASH_FINDER_H
#define VORMEX_CRUNCH_HASH_FINDER_H

#include <cstdint>
#include <memory>

#include "crunch/parse_input.h"
#include "crunch/position_matches.h"
#include "crunch/windows.h"

namespace vormex {

// The tables carry over from one block of positions to the next; matches
// end within the block.
struct HashTables {
    std::unique_ptr<uint32_t[]> last2;
    std::unique_ptr<uint32_t[]> head3;
    std::unique_ptr<uint32_t[]> head4;
    std::unique_ptr<uint32_t[]> head7;
    std::unique_ptr<uint32_t[]> previous;  // by position modulo twice the window
    // The end (one past) of the nearest run of each byte at least k + 1 long,
    // at [byte * kRunClasses + k]; 0 for none.
    std::unique_ptr<uint32_t[]> runEnd;
    uint32_t slotMask;
};
inline constexpr uint32_t kRunClasses = 64;
// False when memory is short.
bool makeHashTables(HashTables& t, const Windows& w);
// Fills out[0 .. end - begin) for the positions begin .. end; blocks come in
// order. Returns 0 or PPERR_ABORTED.
int findMatchesHashed(const ParseInput& in, HashTables& t, uint32_t begin, uint32_t end,
                      PositionMatches* out, uint32_t probes, ProgressState& progress);

}  // namespace vormex

#endif

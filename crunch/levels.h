// The crunching levels, in one table: which finder each level runs, how
// deep it searches and in what pieces it parses.
#ifndef VORMEX_CRUNCH_LEVELS_H
#define VORMEX_CRUNCH_LEVELS_H

#include <cstdint>
#include <iterator>

#include "crunch/match_finder.h"
#include "decrunch/pp.h"

namespace vormex {

enum class Finder : uint8_t {
    kQuick,  // fast_parse.cpp: a forward shortest path over a few hash candidates
    kHash,   // hash_finder.cpp feeding the shortest path of optimal_parse.cpp
    kTree,   // match_finder.cpp fused with the shortest path of exact_parse.cpp
};

struct Level {
    Finder finder;
    uint32_t depth;  // chain links (kHash) or tree positions met per walk; kQuick: none
    uint32_t piece;  // positions parsed at a time; 0: the whole source at once
};

// On text, records and source code level 1 comes within about 5.5%, 6.5%
// and 10% of the optimum (on noise 0.4%), levels 2 to 8 within about
// 5-8%, 4-6.5%, 3.5-5.5%, 2.5-4%, 2-3%, 1.5-3% and 0.5%; level 9 is the
// optimum. Level 1 takes about 300, 305 and 220 instructions a byte there
// and 120 on noise: 3.1, 3.0 and 4.5 times zlib's level 1, on noise the same.
inline constexpr uint32_t kHashPiece = uint32_t{1} << 15;
inline constexpr Level kLevels[] = {
    {Finder::kQuick, 0, 0},  // no level 0
    {Finder::kQuick, 0, 0},          {Finder::kHash, 4, kHashPiece},
    {Finder::kHash, 6, kHashPiece},  {Finder::kHash, 8, kHashPiece},
    {Finder::kHash, 12, kHashPiece}, {Finder::kHash, 16, kHashPiece},
    {Finder::kHash, 24, kHashPiece}, {Finder::kTree, 16, 0},
    {Finder::kTree, kExactDepth, 0},
};
static_assert(std::size(kLevels) == PP_LEVEL_MAX + 1);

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

// The parse of levels 2 to 7 (shortest_path_parse.cpp): a backward shortest
// path over the hash finder's records, in pieces.
#ifndef VORMEX_CRUNCH_SHORTEST_PATH_PARSE_H
#define VORMEX_CRUNCH_SHORTEST_PATH_PARSE_H

#include "crunch/levels.h"
#include "crunch/parse_input.h"
#include "crunch/token_writer.h"

namespace vormex {

// Writes the tokens of the source into `out`: the hash finder walks
// level.depth chain links per position, the path goes in pieces of
// level.piece positions and weighs long matches as level.weighing says.
// Returns 0, PPERR_NOMEM, PPERR_ABORTED or PPERR_INTERNAL.
int shortestPathParse(const ParseInput& in, const Level& level, TokenWriter& out,
                      ProgressState& progress);

}  // namespace vormex

#endif

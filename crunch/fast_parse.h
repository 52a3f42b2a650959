// Level 1's parse (fast_parse.cpp): a forward shortest path over the token
// costs fused with a finder of a few hash candidates per position.
#ifndef VORMEX_CRUNCH_FAST_PARSE_H
#define VORMEX_CRUNCH_FAST_PARSE_H

#include "crunch/levels.h"
#include "crunch/parse_input.h"
#include "crunch/token_writer.h"

namespace vormex {

// Writes the tokens of the source into `out`, in pieces of level.piece
// positions. Returns 0, PPERR_NOMEM, PPERR_ABORTED or PPERR_INTERNAL.
int fastParse(const ParseInput& in, const Level& level, TokenWriter& out, ProgressState& progress);

}  // namespace vormex

#endif

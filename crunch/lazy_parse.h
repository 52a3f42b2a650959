// Level 1's parse (lazy_parse.cpp): a one-step lazy choice over a few hash
// candidates per position, weighed by the bits each token saves.
#ifndef VORMEX_CRUNCH_LAZY_PARSE_H
#define VORMEX_CRUNCH_LAZY_PARSE_H

#include "crunch/levels.h"
#include "crunch/parse_input.h"
#include "crunch/token_writer.h"

namespace vormex {

// Writes the tokens of the source into `out` in one pass. Returns 0,
// PPERR_NOMEM or PPERR_ABORTED.
int lazyParse(const ParseInput& in, const Level& level, TokenWriter& out, ProgressState& progress);

// The bytes lazyParse allocates, whatever the source's length.
uint32_t lazyParseBytes();

}  // namespace vormex

#endif

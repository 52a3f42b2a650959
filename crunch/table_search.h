// Choosing the offset-width table for a source: PP_EFFICIENCY_AUTO and
// ppCrunchBufferWidths without widths.
#ifndef VORMEX_CRUNCH_TABLE_SEARCH_H
#define VORMEX_CRUNCH_TABLE_SEARCH_H

#include <cstdint>

#include "crunch/cruncher.h"
#include "crunch/parse_input.h"
#include "decrunch/format.h"

namespace vormex {

// What the search found: the table it chose and the standard table it ranks
// first, with their estimated stream bits on the sample.
struct TableSearch {
    format::WidthTable chosen;
    format::WidthTable standard;
    uint64_t chosenBits;
    uint64_t standardBits;
    uint32_t sampleSize;   // the source's positions the estimate weighs
    uint32_t evaluations;  // tables estimated
};

// Searches the table for `size` >= 1 bytes at `source` (not reversed), the
// estimate's blocks shared among up to `threads` threads (the table is the
// same on any). Returns 0, PPERR_NOMEM or PPERR_ABORTED (the callback of
// `progress` asked to stop).
int searchTable(const uint8_t* source, uint32_t size, uint32_t threads, ProgressState& progress,
                TableSearch& found);

// The crunch with the table chosen: ppCrunchBuffer's contract, with the
// standard table the search ranks first kept when it gives the smaller
// image. `search`, when not null, receives what the search found.
int crunchChosen(const unsigned char* source, uint32_t sourceLength, unsigned char* image,
                 uint32_t imageCapacity, uint32_t* imageLength, uint32_t level,
                 PPCrunchProgress progress, void* context, const CrunchOptions& options,
                 TableSearch* search);

}  // namespace vormex

#endif

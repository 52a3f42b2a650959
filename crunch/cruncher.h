// Internal interface of the cruncher, for the tests and the benchmark.
#ifndef VORMEX_CRUNCH_CRUNCHER_H
#define VORMEX_CRUNCH_CRUNCHER_H

#include <stdint.h>

#include "crunch/parse.h"
#include "decrunch/format.h"
#include "decrunch/pp.h"

namespace vormex {

// ppCrunchBuffer, which also stores through `streamBits` (when not null) the
// number of stream bits the parse wrote, before the padding to whole words.
int crunchBuffer(const unsigned char* source, uint32_t sourceLength, unsigned char* image,
                 uint32_t imageCapacity, uint32_t* imageLength, uint32_t efficiency, uint32_t level,
                 PPCrunchProgress progress, void* context, uint64_t* streamBits);

// The same with any table (widths 1 to 16; else PPERR_ARGUMENT).
int crunchWithTable(const unsigned char* source, uint32_t sourceLength, unsigned char* image,
                    uint32_t imageCapacity, uint32_t* imageLength, const format::WidthTable& table,
                    uint32_t level, PPCrunchProgress progress, void* context, uint64_t* streamBits);

// True when every width is PP_WIDTH_MIN to PP_WIDTH_MAX.
bool isTable(const format::WidthTable& table);

// The parse of `level` over `in`, written through `out`.
int runParse(const ParseInput& in, TokenWriter& out, uint32_t level, ProgressState& progress);

}  // namespace vormex

#endif

// Internal interface of the cruncher, for the tests and the benchmark.
#ifndef VORMEX_CRUNCH_CRUNCHER_H
#define VORMEX_CRUNCH_CRUNCHER_H

#include <stdint.h>

#include "decrunch/pp.h"

namespace vormex {

// ppCrunchBuffer, which also stores through `streamBits` (when not null) the
// number of stream bits the parse wrote, before the padding to whole words.
int crunchBuffer(const unsigned char* source, uint32_t sourceLength, unsigned char* image,
                 uint32_t imageCapacity, uint32_t* imageLength, uint32_t efficiency, uint32_t level,
                 PPCrunchProgress progress, void* context, uint64_t* streamBits);

}  // namespace vormex

#endif

// Internal interface of the cruncher, for the tests and the benchmark.
#ifndef VORMEX_CRUNCH_CRUNCHER_H
#define VORMEX_CRUNCH_CRUNCHER_H

#include <stdint.h>

#include "crunch/parse_input.h"
#include "decrunch/format.h"
#include "vormex/crunch.h"

namespace vormex {

// What ppCrunchBufferThreads takes beyond its arguments, for the tests.
struct CrunchOptions {
    uint32_t threads = 1;  // 0: every processor
    // Level 9's segments, one per thread when 0; small ones make the check at
    // their boundaries rerun segments.
    uint32_t segment = 0;
    uint64_t* streamBits = nullptr;  // the stream's bits, before the padding
    uint32_t* reruns = nullptr;      // segments parsed again from the true state
    // Level 9's segment k (starting from 0) finds no memory for its finder
    // when this is k + 1: one segment's failure among threads.
    uint32_t starvedSegment = 0;
};

int crunchBuffer(const unsigned char* source, uint32_t sourceLength, unsigned char* image,
                 uint32_t imageCapacity, uint32_t* imageLength, uint32_t efficiency, uint32_t level,
                 PPCrunchProgress progress, void* context, const CrunchOptions& options);

// ppCrunchBuffer, which also stores through `streamBits` (when not null) the
// number of stream bits the parse wrote, before the padding to whole words.
inline int crunchBuffer(const unsigned char* source, uint32_t sourceLength, unsigned char* image,
                        uint32_t imageCapacity, uint32_t* imageLength, uint32_t efficiency,
                        uint32_t level, PPCrunchProgress progress, void* context,
                        uint64_t* streamBits) {
    CrunchOptions options;
    options.streamBits = streamBits;
    return crunchBuffer(source, sourceLength, image, imageCapacity, imageLength, efficiency, level,
                        progress, context, options);
}

// The same with any table (widths 1 to 16; else PPERR_ARGUMENT).
int crunchWithTable(const unsigned char* source, uint32_t sourceLength, unsigned char* image,
                    uint32_t imageCapacity, uint32_t* imageLength, const format::WidthTable& table,
                    uint32_t level, PPCrunchProgress progress, void* context,
                    const CrunchOptions& options);
inline int crunchWithTable(const unsigned char* source, uint32_t sourceLength, unsigned char* image,
                           uint32_t imageCapacity, uint32_t* imageLength,
                           const format::WidthTable& table, uint32_t level,
                           PPCrunchProgress progress, void* context, uint64_t* streamBits) {
    CrunchOptions options;
    options.streamBits = streamBits;
    return crunchWithTable(source, sourceLength, image, imageCapacity, imageLength, table, level,
                           progress, context, options);
}

// The threads a crunch takes when `asked` for: 0 for every processor, at
// most kMaxThreads.
uint32_t threadsFor(uint32_t asked);

// True when every width is PP_WIDTH_MIN to PP_WIDTH_MAX.
bool isTable(const format::WidthTable& table);

// The stream bits the crunch at `level` writes for `in` (the single run's
// when that is fewer), on the threads of `options` where the level may use
// them, without writing them. Returns 0, PPERR_NOMEM, PPERR_ABORTED or
// PPERR_INTERNAL.
int parseBits(const ParseInput& in, uint32_t level, const CrunchOptions& options,
              ProgressState& progress, uint64_t& bits);

}  // namespace vormex

#endif

// What the parses share: the reversed source, the table, the progress
// callback, and the parse functions themselves.
#ifndef VORMEX_CRUNCH_PARSE_H
#define VORMEX_CRUNCH_PARSE_H

#include <cstddef>
#include <cstdint>

#include "crunch/costs.h"
#include "crunch/token_writer.h"
#include "decrunch/format.h"
#include "decrunch/pp.h"

namespace vormex {

// The progress callback and where its next call is due.
struct ProgressState {
    PPCrunchProgress callback;
    void* context;
    uint32_t nextReport;  // the position at which the next call is due
};

// The callback is promised a call at least every 1 MiB of source. Calls are
// due every half of that, and no parse moves more than kLongestStep bytes
// past a due call before it makes it, so the promise holds with room.
inline constexpr uint32_t kProgressInterval = uint32_t{1} << 20;
inline constexpr uint32_t kReportStep = kProgressInterval / 2;
inline constexpr uint32_t kLongestStep = uint32_t{1} << 16;
static_assert(kReportStep + kLongestStep <= kProgressInterval);

inline ProgressState makeProgress(PPCrunchProgress callback, void* context) {
    return {callback, context, kReportStep};
}

// Calls the callback when `done` has reached the due position; false when
// it asked to stop.
inline bool reportProgress(ProgressState& p, uint32_t done) {
    if (done < p.nextReport) return true;
    p.nextReport = done + kReportStep;
    return p.callback == nullptr || p.callback(p.context, done) != 0;
}

// The source reversed: position i is source byte size - 1 - i, the i-th byte
// the decoder produces. A match at position i from distance D copies
// position i - D onwards.
struct ParseInput {
    const uint8_t* data;
    uint32_t size;
    format::WidthTable table;
    Windows windows;
};

// Level 1: a shortest path over the token costs, forward, fused with a
// finder of a few candidates per position (fast_parse.cpp). Returns 0,
// PPERR_NOMEM or PPERR_ABORTED.
int fastParse(const ParseInput& in, TokenWriter& out, ProgressState& progress);

// The exact parse in one forward pass (exact_parse.cpp) over the tree finder
// walking at most `depth` positions per step (kExactDepth: exact). Fills
// low[0 .. n] and high[0 .. n] with the tokens, each at its first position,
// and stores the stream's bit count. Returns 0, PPERR_NOMEM, PPERR_ABORTED
// or PPERR_INTERNAL.
int exactParse(const ParseInput& in, uint32_t depth, ProgressState& progress, uint32_t* low,
               uint16_t* high, uint64_t& bits);
// The same over `threads` threads: the source in segments of `segment`
// positions (0: n / threads, at least kMinSegment), each parsed from one
// widest window before it, then checked at its first position against the
// true state and parsed again from it where they differ; `reruns` counts
// those. The tokens are the same whatever the threads and the segments when
// the parse is exact.
inline constexpr uint32_t kMinSegment = uint32_t{1} << 18;
struct ExactOptions {
    uint32_t threads = 1;
    uint32_t segment = 0;
    uint32_t reruns = 0;
    // For the tests: when k + 1, segment k is refused its finder's memory,
    // as by a heap that has no more (0: no segment is).
    uint32_t starvedSegment = 0;
};
int exactParseThreaded(const ParseInput& in, uint32_t depth, ProgressState& progress, uint32_t* low,
                       uint16_t* high, uint64_t& bits, ExactOptions& options);
// Writes the tokens exactParse left. Returns 0 or PPERR_INTERNAL.
int writeExactTokens(const ParseInput& in, TokenWriter& out, const uint32_t* low,
                     const uint16_t* high);
// The most heap exactParseThreaded takes on `threads` threads beside the
// arrays it is given, whatever the source.
std::size_t exactParseFixedBytes(uint32_t threads);

// The same shortest path over the quick hash-table finder searching `probes`
// chain links per position, in pieces of `piece` positions.
int hashedParse(const ParseInput& in, TokenWriter& out, uint32_t probes, uint32_t piece,
                ProgressState& progress);

}  // namespace vormex

#endif

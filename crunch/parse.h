// What the parses share: the reversed source, the table, the progress
// callback, and the parse functions themselves.
#ifndef VORMEX_CRUNCH_PARSE_H
#define VORMEX_CRUNCH_PARSE_H

#include <cstdint>

#include "crunch/bit_writer.h"
#include "crunch/costs.h"
#include "decrunch/format.h"
#include "decrunch/pp.h"

namespace vormex {

// The progress callback and where its next call is due.
struct ProgressState {
    PPCrunchProgress callback;
    void* context;
    uint32_t nextReport;  // the position at which the next call is due
};

inline constexpr uint32_t kProgressInterval = uint32_t{1} << 20;

// Calls the callback when `done` has reached the next MiB; false when it
// asked to stop.
inline bool reportProgress(ProgressState& p, uint32_t done) {
    if (done < p.nextReport) return true;
    p.nextReport = (done / kProgressInterval + 1) * kProgressInterval;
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

// Greedy (level 1) or lazy (levels 2 to 4) parse over hash chains searched
// `depth` candidates deep. Returns 0, PPERR_NOMEM or PPERR_ABORTED.
int fastParse(const ParseInput& in, TokenWriter& out, unsigned depth, bool lazy,
              ProgressState& progress);

// The exact optimal parse: the fewest stream bits the table allows. Returns
// 0, PPERR_NOMEM or PPERR_ABORTED.
int optimalParse(const ParseInput& in, TokenWriter& out, ProgressState& progress);

}  // namespace vormex

#endif

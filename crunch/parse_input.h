// What every parse takes: the reversed source with its table and windows,
// and the progress callback with the position its next call is due at.
#ifndef VORMEX_CRUNCH_PARSE_INPUT_H
#define VORMEX_CRUNCH_PARSE_INPUT_H

#include <cstdint>

#include "crunch/windows.h"
#include "decrunch/format.h"
#include "vormex/crunch.h"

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

}  // namespace vormex

#endif

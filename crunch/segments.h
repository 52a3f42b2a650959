// Level 9 on several threads (segments.cpp): the deep parse's pass over
// segments of the source side by side, checked at each boundary against
// the true state, so that the image is the same whatever the threads.
#ifndef VORMEX_CRUNCH_SEGMENTS_H
#define VORMEX_CRUNCH_SEGMENTS_H

#include <cstddef>
#include <cstdint>

#include "crunch/deep_parse.h"
#include "crunch/levels.h"
#include "crunch/parse_input.h"

namespace vormex {

// The shortest segment the threads are given when none is asked for.
inline constexpr uint32_t kMinSegment = uint32_t{1} << 18;

struct SegmentOptions {
    uint32_t threads = 1;
    // Positions per segment, 0: n / threads, at least kMinSegment.
    uint32_t segment = 0;
    // Segments parsed again from the true state at their first position.
    uint32_t reruns = 0;
    // For the tests: when k + 1, segment k is refused its finder's memory,
    // as by a heap that has no more (0: no segment is).
    uint32_t starvedSegment = 0;
};

// The deep parse (deepParse's contract) over `options.threads` threads, the
// calling thread one of them: the source in segments, the first parsed from
// the start, each other from one widest window before it from a plain
// start, then checked at its first position against the true state and
// parsed again from it where they differ (counted in `options.reruns`). The tokens are the same
// whatever the threads and the segments when the level is exact. One
// thread, or a source of one segment, runs deepParse itself.
int deepParseThreaded(const ParseInput& in, ProgressState& progress, Decisions d, uint64_t& bits,
                      SegmentOptions& options);

// The most heap deepParseThreaded takes on `threads` threads over the
// windows `w` and a source of n bytes, beside the decisions it is given,
// with segments of kMinSegment or more.
uint64_t deepParseFixedBytes(uint32_t threads, const Windows& w, uint32_t n);

}  // namespace vormex

#endif

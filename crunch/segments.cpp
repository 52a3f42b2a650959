// Level 9 on several threads (ppCrunchBufferThreads): the deep parse's
// pass (deep_parse.cpp) over segments of the source side by side.
//
// The source is cut into one segment per thread (kMinSegment at the
// least). The calling thread parses the first one and carries the true
// state on; the workers run the pass over the others, each from one widest
// window before its segment, from a plain start. The exact walk's matches
// from the segment's first position on are then the true ones, whatever the
// bytes before the window. The costs only add, so once a worker's states
// are the true ones plus a constant its decisions are the true ones: at each
// boundary, in order, the calling thread compares the whole state of the
// pass (states, ring, queues) at the segment's first position with the true
// one the segment before left, and parses the segment again from the true
// state where they differ, or parses it from the true state straight away
// when no worker has taken it yet. So the threads never take longer than
// the calling thread alone would. A segment's pass starts at a multiple of
// kPhase and weighs no match from its first position, as a pass from
// position 0: on periodic data and runs of one byte, where the true path is
// one long match across the boundary, the two states then differ only in
// the place of that match's origin, which the check allows and the walk
// back puts right. So the image is the same for every thread count. The
// walk back, the writing and the check decode stay on the calling thread,
// and so do the progress calls: the passes count the positions they have
// parsed, and the calling thread reports them between its own steps and
// asks the workers to stop when the callback says so.
//
// Memory: for each thread a finder and the queues' slots, and for each
// boundary two snapshots of the pass, each at most the queues' origins
// (deepParseFixedBytes), beside the decisions of the whole source; a
// boundary's snapshots are released once the true state has passed it.
#include "crunch/segments.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include "crunch/tree_finder.h"
#include "crunch/work_memory.h"

namespace vormex {
namespace {

// One segment [begin, end) of the source, parsed from `start` (begin less
// one widest window) from a plain start; the last segment goes on to n.
struct Segment {
    uint32_t start;
    uint32_t begin;
    uint32_t end;
    Snapshot atBegin;  // the state before step `begin`
    Snapshot atEnd;    // the state before step `end`, or after step n
    // The origins the pass held at `begin` in place of the true ones, once
    // checked.
    WorkArray<OriginSwap> swaps;
    int result;
    bool starved;                // a test's fault: no memory for its finder
    std::atomic<bool> finished;  // a worker's pass over it has ended
};

// Shared by the workers and the calling thread.
struct Shared {
    std::atomic<uint32_t> done;     // positions of the segments proper parsed
    std::atomic<uint32_t> claimed;  // segments below this are taken
    std::atomic<bool> stop;
};

// The progress calls, made by the calling thread alone.
struct Reporter {
    ProgressState& progress;
    uint32_t told;
    bool aborted;
};

// Reports the positions parsed so far; asks every pass to stop when the
// callback says so.
void report(Reporter& r, Shared& shared) {
    const uint32_t now = shared.done;
    while (!r.aborted && r.told + kReportStep <= now) {
        r.told += kReportStep;
        if (r.progress.callback != nullptr && r.progress.callback(r.progress.context, r.told) == 0)
            r.aborted = true;
    }
    if (r.aborted) shared.stop = true;
}

// Segments' passes start at multiples of this, so that the groups of their
// literal runs and of their long matches' lengths fall as they do from
// position 0: where the true path has taken no match since a plain start
// would, it holds the same states up to a shift and its origins up to their
// place.
constexpr uint32_t kPhase = format::kRunGroupMax * format::kLengthGroupMax;

constexpr uint32_t kProgressStep = uint32_t{1} << 16;

// What the segments run side by side report together. A segment that fails
// stops the others, and they then return PPERR_ABORTED: that is the
// failure's echo, not its cause, so a segment's own failure comes first,
// in the segments' order, and PPERR_ABORTED only when no segment failed
// otherwise (the caller's callback asked to stop).
int combinedResult(const Segment* segments, uint32_t count) {
    int result = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const int r = segments[k].result;
        if (r != 0 && r != PPERR_ABORTED) return r;
        if (r != 0) result = r;
    }
    return result;
}

// One segment's pass: from a plain start one window before it (`from`
// null), or from `from`, the state the segment before left. Its positions
// are counted in `shared` when `counted`; `reporter`, on the calling thread
// only, makes the progress calls meanwhile.
int runSegment(const ParseInput& in, Decisions d, Segment& seg, const Snapshot* from,
               Shared& shared, bool counted, Reporter* reporter, Origin* slots) {
    const uint32_t n = in.size;
    const uint32_t last = seg.end == n ? n : seg.end - 1;
    TreeFinderPtr finder = seg.starved ? nullptr : makeTreeFinder(in, seg.start);
    if (!finder) return PPERR_NOMEM;
    const bool plain = from == nullptr;
    DeepPass x;
    uint32_t e = seg.start;
    if (plain) {
        startPass(x, in, d, seg.begin, finder.get(), slots);
        // The window before the segment, from the plain start, then the
        // state at its first position.
        if (e < seg.begin) {
            stepThrough(x, e, seg.begin - 1, true);
            e = seg.begin;
            if (!takeSnapshot(x, seg.atBegin)) return PPERR_NOMEM;
        }
    } else {
        // From the true state: the finder only is warmed up.
        TreeMatches pm;
        for (; e < seg.begin; ++e) findAt(*finder, e, pm);
        resumePass(x, *from, d, seg.begin, finder.get(), slots);
    }
    // The segment proper, in steps of kProgressStep positions.
    bool startsPass = plain && e == seg.start;
    uint32_t reported = seg.begin;
    while (e <= last) {
        const uint32_t to = std::min(last, reported + kProgressStep);
        stepThrough(x, e, to, startsPass);
        startsPass = false;
        e = to + 1;
        if (to >= reported + kProgressStep) {
            if (counted) shared.done += to - reported;
            reported = to;
            if (reporter != nullptr) report(*reporter, shared);
            if (shared.stop) return PPERR_ABORTED;
        }
    }
    if (counted) shared.done += std::min(last + 1, n) - reported;
    if (passOverflowed(x)) return PPERR_INTERNAL;
    return takeSnapshot(x, seg.atEnd) ? 0 : PPERR_NOMEM;
}

// Turns the swaps the check found at a boundary into the true origins
// through the table of the segment before, which names its own in terms of
// that segment's pass, and sorts them. False when one origin would stand
// for two.
bool resolveSwaps(const SwapTable& before, OriginSwap* swaps, uint32_t& count) {
    uint32_t kept = 0;
    for (uint32_t k = 0; k < count; ++k) {
        OriginSwap s = swaps[k];
        s.to = swappedOrigin(before, s.to, s.offset);
        if (s.to != s.from) swaps[kept++] = s;
    }
    count = kept;
    std::sort(swaps, swaps + count, swapBefore);
    for (uint32_t k = 1; k < count; ++k)
        if (!swapBefore(swaps[k - 1], swaps[k])) return false;
    return true;
}

}  // namespace

uint64_t deepParseFixedBytes(uint32_t threads, const Windows& w, uint32_t n) {
    // Each thread's finder and queues, and its segment's two snapshots, each
    // at most the origins the queues hold at once. A boundary's swaps take
    // the place of the snapshot at its first position, smaller, but beside it
    // while the check finds them: one array of swaps more.
    const uint64_t queues = slotCount(w, n) * sizeof(Origin);
    const uint64_t held = heldBound(w, n);
    const uint64_t perThread = treeFinderBytes(w) + queues;
    // Segments of kMinSegment at the least: no more threads than those.
    threads =
        std::min(threads, static_cast<uint32_t>((uint64_t{n} + kMinSegment - 1) / kMinSegment));
    if (threads <= 1) return perThread;
    return threads * (perThread + 2 * held * sizeof(Origin)) + held * sizeof(OriginSwap);
}

int deepParseThreaded(const ParseInput& in, ProgressState& progress, Decisions d, uint64_t& bits,
                      SegmentOptions& options) {
    const uint32_t n = in.size;
    // The finder's matches from a segment's first position on are the true
    // ones once it has seen every class's window before it, length 2's too.
    const uint32_t window = std::max(searchReach(in.windows), in.windows.length2);
    const uint32_t threads = std::max(options.threads, 1u);
    uint32_t segmentLength = options.segment;
    if (segmentLength == 0) segmentLength = std::max(kMinSegment, (n + threads - 1) / threads);
    const uint32_t count =
        threads == 1 || n <= segmentLength ? 1 : (n + segmentLength - 1) / segmentLength;
    // One segment: on the calling thread, with its progress calls. Without
    // threads (kMaxThreads 1) the segments' code is left out whole.
    if (kMaxThreads == 1 || count == 1) return deepParse(in, progress, d, bits);
    std::unique_ptr<Segment[]> segments(new (std::nothrow) Segment[count]);
    const uint32_t workers = std::min(threads, count);
    std::unique_ptr<WorkArray<Origin>[]> slots(new (std::nothrow) WorkArray<Origin>[workers]);
    std::unique_ptr<std::thread[]> pool(new (std::nothrow) std::thread[workers]);
    if (!segments || !slots || !pool) return PPERR_NOMEM;
    for (uint32_t k = 0; k < count; ++k) {
        Segment& s = segments[k];
        s.begin = k * segmentLength;
        s.start = s.begin > window ? (s.begin - window) / kPhase * kPhase : 0;
        s.end = k + 1 == count ? n : s.begin + segmentLength;
        s.result = 0;
        s.starved = options.starvedSegment == k + 1;
        s.finished = false;
    }
    for (uint32_t w = 0; w < workers; ++w) {
        slots[w] = allocateSparse<Origin>(slotCount(in.windows, n));
        if (!slots[w]) return PPERR_NOMEM;
    }
    std::unique_ptr<SwapTable[]> tables(new (std::nothrow) SwapTable[count]);
    if (!tables) return PPERR_NOMEM;
    Shared shared;
    shared.done = 0;
    shared.claimed = 1;  // the first segment is the calling thread's
    shared.stop = false;
    // The workers take the segments after the first from a plain start, in
    // order.
    auto work = [&](uint32_t w) {
        for (uint32_t k = shared.claimed++; k < count; k = shared.claimed++) {
            Segment& s = segments[k];
            s.result = runSegment(in, d, s, nullptr, shared, true, nullptr, slots[w].get());
            if (s.result != 0) shared.stop = true;
            s.finished = true;
        }
    };
    uint32_t started = 0;
    for (; started + 1 < workers; ++started) {
#if defined(__cpp_exceptions)
        try {
            pool[started] = std::thread(work, started + 1);
        } catch (...) {
            break;
        }
#else
        // Never reached with more than one worker where threads are
        // missing (kMaxThreads); elsewhere a failed start ends the process.
        pool[started] = std::thread(work, started + 1);
#endif
    }

    // The calling thread runs the true state from the first segment on:
    // each segment after it is checked at its boundary once a worker has
    // parsed it, parsed again from the true state where the check fails,
    // and parsed here from the true state at once when no worker has taken
    // it yet. So the threads never take longer than one would, whatever the
    // boundaries' outcome. A segment that met the true state but for the
    // places of some queued origins keeps its decisions, their matches from
    // those origins taken from the true ones by the walk back; a segment
    // parsed from the true state holds the origins of the one before.
    // `offset` turns the costs of the segments' states into true ones.
    Reporter reporter = {progress, 0, false};
    int64_t offset = 0;
    int result = runSegment(in, d, segments[0], nullptr, shared, true, &reporter, slots[0].get());
    tables[0] = {0, 0, nullptr};
    for (uint32_t k = 1; k < count && result == 0; ++k) {
        Segment& s = segments[k];
        const Snapshot& truth = segments[k - 1].atEnd;
        uint32_t unclaimed = k;
        if (shared.claimed.compare_exchange_strong(unclaimed, k + 1)) {
            tables[k] = {s.begin, tables[k - 1].count, tables[k - 1].swaps};
            result = runSegment(in, d, s, &truth, shared, true, &reporter, slots[0].get());
            segments[k - 1].atEnd.origins.reset();
            continue;
        }
        while (!s.finished && !shared.stop) {
            report(reporter, shared);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!s.finished || s.result != 0) break;
        s.swaps = allocateSparse<OriginSwap>(queuedOrigins(s.atBegin));
        if (!s.swaps) {
            result = PPERR_NOMEM;
            break;
        }
        int64_t shift = 0;
        uint32_t swapCount = 0;
        const bool same = sameUpToShift(truth, s.atBegin, shift, s.swaps.get(), swapCount) &&
                          resolveSwaps(tables[k - 1], s.swaps.get(), swapCount);
        s.atBegin.origins.reset();
        if (same) {
            offset += shift;
            tables[k] = {s.begin, swapCount, s.swaps.get()};
        } else {
            tables[k] = {s.begin, tables[k - 1].count, tables[k - 1].swaps};
            ++options.reruns;
            result = runSegment(in, d, s, &truth, shared, false, &reporter, slots[0].get());
        }
        segments[k - 1].atEnd.origins.reset();
    }
    if (result != 0) shared.stop = true;
    segments[0].result = result;
    for (uint32_t w = 0; w < started; ++w) pool[w].join();
    // A segment's own failure wins over a stop the callback asked for
    // meanwhile: either ends the parse, and the failure is what the
    // caller can act on (a wait for memory, a retry).
    if (const int failed = combinedResult(segments.get(), count); failed != 0) return failed;
    if (reporter.aborted) return PPERR_ABORTED;
    report(reporter, shared);
    if (reporter.aborted) return PPERR_ABORTED;

    uint32_t least = 0;
    const TokenState last = leastState(segments[count - 1].atEnd.pass, least);
    bits = static_cast<uint64_t>(int64_t{least} + offset);
    traceBack(n, d, last, tables.get(), count);
    return 0;
}

}  // namespace vormex

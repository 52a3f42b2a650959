// The table search's estimate: what every table could use, found once.
//
// For a given position the nearest match of length 2, 3 or 4 does not depend
// on the table (a table only decides whether its window reaches it), and the
// longest long match within a window depends only on the window. So one
// search of the sample over hash chains (the nearest two-byte match from a
// table of last positions, kProbes links of a three-byte chain within 65535
// bytes) records, for each position, the width each short class needs and
// the longest match of each of the sixteen windows. A table's estimate is
// then a backward shortest path over those records (the states of
// parse_states.h, as shortest_path_parse.cpp weighs them), long matches
// weighed at their whole length and one length group fewer: linear, with no
// match search at all. The matches are true ones, not always the best, so
// the estimate is close to the exact parse's size, and it ranks tables as
// that does. The sample is blocks of the source; the widest window before
// each block enters the chains unsearched, so a block's records hold the
// far matches a parse of the whole source would meet there, and a block of
// a small source costs its own positions' searches and that insertion only.
#include "crunch/table_model.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <new>
#include <thread>

#include "crunch/levels.h"
#include "crunch/match_bytes.h"
#include "crunch/parse_states.h"
#include "crunch/windows.h"

namespace vormex {
namespace {

constexpr unsigned kHashBits = 16;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kProbes = 64;
constexpr uint32_t kLongestRecorded = 255;
// A long match at least this long is followed without searching inside it.
constexpr uint32_t kFollowLength = 32;

// The narrowest offset width that reaches `distance`.
uint8_t widthFor(uint32_t distance) {
    const auto w = static_cast<uint8_t>(std::bit_width(distance - 1));
    return w == 0 ? 1 : w;
}

// The finder's state over the whole source: the last position of each
// two-byte key, the heads of the three-byte chains and their links, a ring
// over the widest window (a link further back is never followed).
struct Chains {
    std::unique_ptr<uint32_t[]> last2;
    std::unique_ptr<uint32_t[]> head3;
    std::unique_ptr<uint32_t[]> previous;
};
constexpr uint32_t kRingMask = 0xFFFF;
static_assert(kRingMask >= kMaxDistance);

// Position i enters the chains without a search.
void insert(Chains& c, const uint8_t* data, uint32_t size, uint32_t i) {
    if (i + 2 <= size) c.last2[key2(data + i)] = i;
    if (i + 3 <= size) {
        uint32_t& head = c.head3[hash3<kHashBits>(data + i)];
        c.previous[i & kRingMask] = head;
        head = i;
    }
}

// The records of positions `from` to `end` (a block), the record of
// position i at out[i - from].
void recordBlock(Chains& c, const uint8_t* data, uint32_t from, uint32_t end, ModelRecord* out) {
    for (uint32_t i = from; i < end;) {
        ModelRecord r = {kModelNone, kModelNone, kModelNone, {}};
        const uint8_t* s = data + i;
        if (i + 2 <= end) {
            uint32_t& l2 = c.last2[key2(s)];
            if (l2 != kNone && i - l2 <= kMaxDistance) r.width2 = widthFor(i - l2);
            l2 = i;
        }
        uint32_t best = 0;
        uint32_t bestDistance = 0;
        if (i + 3 <= end) {
            const uint32_t limit = std::min(end - i, kLongestRecorded);
            uint32_t& head = c.head3[hash3<kHashBits>(s)];
            uint32_t j = head;
            c.previous[i & kRingMask] = j;
            head = i;
            for (uint32_t k = 0; k < kProbes && j != kNone && i - j <= kMaxDistance; ++k) {
                const uint32_t distance = i - j;
                // A candidate that differs at the byte past the longest so
                // far can only serve the short classes already served, or
                // none: skipped without comparing once those are.
                if (best >= 4 && best < limit && data[j + best] != s[best]) {
                    j = c.previous[j & kRingMask];
                    continue;
                }
                const uint32_t length = commonLength(s, data + j, 0, limit);
                if (length >= 3 && r.width3 == kModelNone) r.width3 = widthFor(distance);
                if (length >= 4 && r.width4 == kModelNone) r.width4 = widthFor(distance);
                if (length > best) {
                    best = length;
                    bestDistance = distance;
                    if (length >= format::kShortestLongMatch)
                        r.longest[widthFor(distance) - 1] = static_cast<uint8_t>(length);
                }
                j = c.previous[j & kRingMask];
            }
        }
        for (unsigned w = 1; w < kModelWidths; ++w)
            r.longest[w] = std::max(r.longest[w], r.longest[w - 1]);
        out[i++ - from] = r;
        if (best < kFollowLength) continue;
        // Inside a long match: the same match one byte shorter, and the
        // positions go into the chains unsearched.
        const uint8_t width = widthFor(bestDistance);
        for (uint32_t k = 1; k + format::kShortestLongMatch <= best && i < end; ++k, ++i) {
            ModelRecord f = {kModelNone, width, width, {}};
            if (i + 2 <= end) {
                uint32_t& l2 = c.last2[key2(data + i)];
                f.width2 = l2 != kNone && i - l2 <= kMaxDistance ? widthFor(i - l2) : width;
                l2 = i;
            }
            for (unsigned w = 0; w < kModelWidths; ++w)
                f.longest[w] = r.longest[w] > k + 4 ? static_cast<uint8_t>(r.longest[w] - k) : 0;
            if (i + 3 <= end) {
                uint32_t& head = c.head3[hash3<kHashBits>(data + i)];
                c.previous[i & kRingMask] = head;
                head = i;
            }
            out[i - from] = f;
        }
    }
}

// Runs work(k, w) for every k < count on up to `threads` threads, the
// calling one among them as w = 0; a thread that cannot be started leaves
// its share to the others.
template <class Work>
void acrossThreads(uint32_t threads, uint32_t count, const Work& work) {
    const uint32_t workers = std::min(threads, count);
    if (kMaxThreads == 1 || workers <= 1) {
        for (uint32_t k = 0; k < count; ++k) work(k, 0);
        return;
    }
    std::atomic<uint32_t> next{0};
    auto run = [&](uint32_t w) {
        for (uint32_t k = next++; k < count; k = next++) work(k, w);
    };
    std::thread pool[kMaxThreads];
    uint32_t started = 0;
    for (; started + 1 < workers; ++started) {
#if defined(__cpp_exceptions)
        try {
            pool[started] = std::thread(run, started + 1);
        } catch (...) {
            break;
        }
#else
        pool[started] = std::thread(run, started + 1);
#endif
    }
    run(0);
    for (uint32_t w = 0; w < started; ++w) pool[w].join();
}

bool makeChains(Chains& c) {
    c.last2.reset(new (std::nothrow) uint32_t[65536]);
    c.head3.reset(new (std::nothrow) uint32_t[std::size_t{1} << kHashBits]);
    c.previous.reset(new (std::nothrow) uint32_t[kRingMask + 1]);
    return c.last2 && c.head3 && c.previous;
}

}  // namespace

bool buildModel(TableModel& model, const uint8_t* data, uint32_t size, const SampleBlocks& blocks,
                uint32_t threads, ProgressState& progress, bool& aborted) {
    aborted = false;
    const uint32_t sampled = blocks.count * blocks.length;
    model.size = sampled;
    model.blockCount = blocks.count;
    model.blockLength = blocks.length;
    model.threads = std::clamp<uint32_t>(threads, 1, blocks.count);
    model.records = allocateWork<ModelRecord>(std::max<uint32_t>(sampled, 1));
    model.afterMatch = allocateWork<uint32_t>(std::size_t{blocks.count} * (blocks.length + 1));
    if (!model.records || !model.afterMatch) return false;
    Chains chains[kMaxThreads];
    for (uint32_t w = 0; w < model.threads; ++w) {
        if (!makeChains(chains[w])) return false;
    }
    // Each block from empty chains, so that its records do not depend on
    // which thread found the block before it.
    std::atomic<bool> stop{false};
    acrossThreads(model.threads, blocks.count, [&](uint32_t b, uint32_t w) {
        if (stop) return;
        if (w == 0 && !reportProgress(progress, b * blocks.length)) {
            stop = true;
            return;
        }
        Chains& c = chains[w];
        std::fill_n(c.last2.get(), 65536, kNone);
        std::fill_n(c.head3.get(), std::size_t{1} << kHashBits, kNone);
        const uint32_t from = blocks.start[b];
        const uint32_t end = from + blocks.length;
        // The block's history: the widest window before it.
        for (uint32_t i = from > kMaxDistance ? from - kMaxDistance : 0; i < from; ++i)
            insert(c, data, size, i);
        recordBlock(c, data, from, end, model.records.get() + std::size_t{b} * blocks.length);
    });
    aborted = stop;
    return !stop;
}

bool sampleOfWhole(TableModel& model, const TableModel& whole, const SampleBlocks& blocks) {
    const uint32_t sampled = blocks.count * blocks.length;
    model.size = sampled;
    model.blockCount = blocks.count;
    model.blockLength = blocks.length;
    model.threads = std::min(whole.threads, blocks.count);
    model.records = allocateWork<ModelRecord>(std::max<uint32_t>(sampled, 1));
    model.afterMatch = allocateWork<uint32_t>(std::size_t{blocks.count} * (blocks.length + 1));
    if (!model.records || !model.afterMatch) return false;
    ModelRecord* out = model.records.get();
    for (uint32_t b = 0; b < blocks.count; ++b) {
        const ModelRecord* in = whole.records.get() + blocks.start[b];
        for (uint32_t p = 0; p < blocks.length; ++p, ++out) {
            ModelRecord r = in[p];
            const uint32_t left = blocks.length - p;
            if (left < 2) r.width2 = kModelNone;
            if (left < 3) r.width3 = kModelNone;
            if (left < 4) r.width4 = kModelNone;
            for (uint8_t& longest : r.longest) {
                if (longest > left)
                    longest = left < format::kShortestLongMatch ? 0 : static_cast<uint8_t>(left);
            }
            *out = r;
        }
    }
    return true;
}

namespace {

// For each recorded length of a long match: the bits of its length groups,
// and the longest length with one group fewer with its bits (length 0 for
// a match of one group).
struct LongLength {
    uint8_t groupBits;
    uint8_t fewer;
    uint8_t fewerBits;
};

constexpr auto kLongLengths = [] {
    struct Table {
        LongLength at[kLongestRecorded + 1];
    } t = {};
    for (uint32_t m = format::kShortestLongMatch; m <= kLongestRecorded; ++m) {
        const auto groups = static_cast<uint32_t>(
            groupCount(m - format::kShortestLongMatch, format::kLengthGroupMax));
        t.at[m].groupBits = static_cast<uint8_t>(kLengthGroup * groups);
        if (groups > 1) {
            t.at[m].fewer = static_cast<uint8_t>(format::kShortestLongMatch - 1 +
                                                 format::kLengthGroupMax * (groups - 1));
            t.at[m].fewerBits = static_cast<uint8_t>(kLengthGroup * (groups - 1));
        }
    }
    return t;
}();

// The estimate of block b: a path over its records alone.
uint64_t blockBits(TableModel& model, const format::WidthTable& table, uint32_t b) {
    const uint32_t n = model.blockLength;
    const ModelRecord* records = model.records.get() + std::size_t{b} * n;
    uint32_t* after = model.afterMatch.get() + std::size_t{b} * (n + 1);
    const unsigned w0 = table.widths[0];
    const unsigned w1 = table.widths[1];
    const unsigned w2 = table.widths[2];
    const unsigned wide = table.widths[format::kLongSelector] - 1;
    const uint32_t bits2 = shortMatchBits(table, 2);
    const uint32_t bits3 = shortMatchBits(table, 3);
    const uint32_t bits4 = shortMatchBits(table, 4);
    const uint32_t shortBase = longMatchBaseBits(table, false);
    const uint32_t wideBase = longMatchBaseBits(table, true);
    // A long match at its whole length and at one length group fewer, from
    // `base` bits before its length.
    auto longBits = [&](uint32_t i, uint32_t longest, uint32_t base) {
        if (longest < format::kShortestLongMatch) return kInfinite;
        const LongLength& l = kLongLengths.at[longest];
        uint32_t best = l.groupBits + after[i + longest];
        if (l.fewer != 0) best = std::min(best, l.fewerBits + after[i + l.fewer]);
        return base + best;
    };
    after[n] = 0;
    uint32_t inRun[3] = {0, 0, 0};
    // A record's classes never reach past the end of its block, so past n.
    for (uint32_t i = n; i-- > 0;) {
        const ModelRecord& r = records[i];
        uint32_t match = kInfinite;
        if (r.width2 <= w0) match = bits2 + after[i + 2];
        if (r.width3 <= w1) match = std::min(match, bits3 + after[i + 3]);
        if (r.width4 <= w2) match = std::min(match, bits4 + after[i + 4]);
        match = std::min(match, longBits(i, r.longest[format::kShortOffsetBits - 1], shortBase));
        match = std::min(match, longBits(i, r.longest[wide], wideBase));
        // kFlag + kInfinite stays above every run.
        after[i] = std::min(kRunStart + inRun[1], kFlag + match);
        const uint32_t next0 = std::min(kLiteral + kRunGroup + inRun[1], match);
        const uint32_t next1 = std::min(kLiteral + inRun[2], match);
        const uint32_t next2 = std::min(kLiteral + inRun[0], match);
        inRun[0] = next0;
        inRun[1] = next1;
        inRun[2] = next2;
    }
    return std::min<uint64_t>(after[0], runBits(std::max<uint32_t>(n, 1)));
}

}  // namespace

uint64_t modelBits(TableModel& model, const format::WidthTable& table) {
    uint64_t bits[kMaxSampleBlocks];
    acrossThreads(model.threads, model.blockCount,
                  [&](uint32_t b, uint32_t) { bits[b] = blockBits(model, table, b); });
    uint64_t sum = 0;
    for (uint32_t b = 0; b < model.blockCount; ++b) sum += bits[b];
    return sum;
}

void longMatchCoverage(const TableModel& model, uint64_t (&covered)[kModelWidths]) {
    std::fill_n(covered, kModelWidths, uint64_t{0});
    const ModelRecord* records = model.records.get();
    for (uint32_t i = 0; i < model.size;) {
        const uint8_t* longest = records[i].longest;
        const uint8_t length = longest[kModelWidths - 1];
        if (length < format::kShortestLongMatch) {
            ++i;
            continue;
        }
        // The narrowest window that holds the longest match.
        unsigned w = 0;
        while (longest[w] != length) ++w;
        covered[w] += length;
        i += length;
    }
}

}  // namespace vormex

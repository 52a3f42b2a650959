// Choosing the offset-width table: a coordinate search over the widths.
//
// What. The image a table gives is the stream its parse writes, and no
// formula predicts it: the widths trade the cost of every offset against the
// matches each class can reach, class by class. So the search parses. It
// starts from the standard table that does best and moves one width at a
// time (1 to 16), keeping a move that makes the stream smaller, until no
// move of any width does (a coordinate search).
//
// Why it is quick enough. The walk runs on an estimate (table_model.cpp):
// one match search of a sample records what every table could use, and each
// table then costs one linear path search over those records, no match
// search. A source up to kWholeSource bytes is its own sample; a larger one
// gives blocks of kSampleBlock bytes (four times the widest window, so that
// most of a block's matches lie within it), each centred in its share of
// the source, a sixteenth of it in all. The estimate ranks tables nearly as
// the exact parse does, least well for the long matches' width, whose far
// matches a bounded chain walk finds least; so one more pass of the walk
// follows with the parse of the level asked for on the sample, the long
// width first and given one more step. The source is then crunched once
// with the table found, and the standard table the estimate ranks first is
// parsed on the source to compare (on a sample that is the whole source
// that was done already): the smaller image is kept, so the result is never
// larger than that table's.
//
// Every parse takes its arrays and releases them before the next, so the
// memory is that of one crunch (ppCrunchMemory).
#include "crunch/table_search.h"

#include <algorithm>
#include <cstring>

#include "crunch/cruncher.h"
#include "crunch/table_model.h"
#include "crunch/windows.h"
#include "crunch/work_memory.h"
#include "vormex/crunch.h"

namespace vormex {
namespace {

constexpr uint32_t kWholeSource = uint32_t{256} << 10;
constexpr uint32_t kSampleBlock = uint32_t{256} << 10;
constexpr uint32_t kSampleShare = 16;  // a larger source gives a sixteenth
// The estimate stands for a level below 1 in the memo.
constexpr uint32_t kModelLevel = 0;
// Quick moves of a width go on past this many larger streams in a row, so
// that a dip one width further is not missed.
constexpr unsigned kQuickMisses = 2;
constexpr unsigned kQuickPasses = 4;
// The walk at the level asked for: one pass, a width given up at its
// first larger stream, the long matches' width at its second (its far
// matches are what the estimate weighs least well).
constexpr unsigned kExactPasses = 1;
constexpr unsigned kExactMisses = 1;
constexpr unsigned kExactLongMisses = 2;
// The long width's seeds: the widths whose long matches cover the most of
// the sample, at most this many, each covering at least a kSeedShare-th.
constexpr unsigned kLongSeeds = 3;
constexpr uint32_t kSeedShare = 32;
// Tables remembered with their bits, so that no table is parsed twice.
constexpr std::size_t kMemo = 512;

bool sameTable(const format::WidthTable& a, const format::WidthTable& b) {
    return std::memcmp(a.widths, b.widths, format::kWidthCount) == 0;
}

uint64_t imageBytes(uint64_t streamBits) {
    return format::kMinImageLength + ((streamBits + 7) / 8 + 3) / 4 * 4;
}

// The sample, reversed as the parses take it.
struct Evaluator {
    WorkArray<uint8_t> data;
    uint32_t size;
    ProgressState* progress;
    struct Entry {
        format::WidthTable table;
        uint32_t level;
        uint64_t bits;
    };
    TableModel model;
    bool modelled;
    Entry memo[kMemo];
    std::size_t memoCount;
    uint32_t evaluations;
};

// The stream bits of the sample with `table` at `level`: what the crunch
// would write, the single run if that is smaller.
int evaluate(Evaluator& ev, const format::WidthTable& table, uint32_t level, uint64_t& bits) {
    for (std::size_t k = 0; k < ev.memoCount; ++k) {
        if (ev.memo[k].level == level && sameTable(ev.memo[k].table, table)) {
            bits = ev.memo[k].bits;
            return 0;
        }
    }
    if (level == kModelLevel) {
        bits = modelBits(ev.model, table);
        ++ev.evaluations;
        if (ev.memoCount < kMemo) ev.memo[ev.memoCount++] = {table, level, bits};
        return 0;
    }
    const ParseInput in = {ev.data.get(), ev.size, table, windowsOf(table)};
    const int parsed = parseBits(in, level, *ev.progress, bits);
    if (parsed != 0) return parsed;
    ++ev.evaluations;
    if (ev.memoCount < kMemo) ev.memo[ev.memoCount++] = {table, level, bits};
    return 0;
}

// Moves one width at a time from `table` while a move gives fewer bits at
// `level`; `misses` larger streams in a row end a direction.
int coordinateSearch(Evaluator& ev, uint32_t level, unsigned misses, unsigned longMisses,
                     unsigned passes, format::WidthTable& table, uint64_t& bits) {
    for (unsigned pass = 0; pass < passes; ++pass) {
        bool moved = false;
        for (std::size_t j = 0; j < format::kWidthCount; ++j) {
            // The long width first: its far matches are what the estimate
            // weighs least well.
            const std::size_t k = format::kWidthCount - 1 - j;
            for (const int step : {-1, 1}) {
                unsigned missed = 0;
                for (int w = table.widths[k] + step; w >= PP_WIDTH_MIN && w <= PP_WIDTH_MAX;
                     w += step) {
                    format::WidthTable t = table;
                    t.widths[k] = static_cast<unsigned char>(w);
                    uint64_t b = 0;
                    if (const int r = evaluate(ev, t, level, b); r != 0) return r;
                    if (b < bits) {
                        table = t;
                        bits = b;
                        moved = true;
                        missed = 0;
                    } else if (++missed == (k == format::kLongSelector ? longMisses : misses)) {
                        break;
                    }
                }
            }
        }
        if (!moved) break;
    }
    return 0;
}

// The start's long width moved to each of the widths the sample's long
// matches need most, keeping the best: a coordinate search gives up on a
// width after a few larger streams, and far matches (a period of 8193 bytes
// needs 14 bits) may lie past widths that gain nothing.
int seedLongWidth(Evaluator& ev, format::WidthTable& table, uint64_t& bits) {
    uint64_t covered[kModelWidths];
    longMatchCoverage(ev.model, covered);
    const format::WidthTable start = table;
    for (unsigned seed = 0; seed < kLongSeeds; ++seed) {
        const auto most =
            static_cast<unsigned>(std::max_element(covered, covered + kModelWidths) - covered);
        if (covered[most] == 0 || covered[most] < ev.size / kSeedShare) break;
        covered[most] = 0;
        format::WidthTable t = start;
        t.widths[format::kLongSelector] = static_cast<unsigned char>(most + 1);
        uint64_t b = 0;
        if (const int r = evaluate(ev, t, kModelLevel, b); r != 0) return r;
        if (b < bits) {
            table = t;
            bits = b;
        }
    }
    return 0;
}

// Evenly spaced blocks of the reversed source, or all of it.
bool makeSample(Evaluator& ev, const uint8_t* source, uint32_t n) {
    uint32_t size = n;
    uint32_t blocks = 1;
    if (n > kWholeSource) {
        blocks = std::max<uint32_t>(1, n / kSampleShare / kSampleBlock);
        size = blocks * kSampleBlock;
    }
    ev.data = allocateWork<uint8_t>(std::size_t{size} + 1);
    if (!ev.data) return false;
    ev.size = size;
    // Block b is centred in the b-th of `blocks` equal parts of the reversed
    // source (the ends of a file are the least like the rest); reversed
    // position i is source byte n - 1 - i.
    const uint32_t block = size / blocks;
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint64_t start = (uint64_t{2} * b + 1) * n / (2 * uint64_t{blocks}) - block / 2;
        for (uint32_t k = 0; k < block; ++k)
            ev.data[std::size_t{b} * block + k] = source[n - 1 - static_cast<uint32_t>(start) - k];
    }
    return true;
}

// The progress of the whole: held at 0 while the table is chosen, then the
// crunches' counts, never falling.
struct Relay {
    PPCrunchProgress callback;
    void* context;
    uint32_t last;
    bool held;
};

int VORMEX_API relayProgress(void* context, uint32_t bytesDone) {
    Relay& r = *static_cast<Relay*>(context);
    if (!r.held) r.last = std::max(r.last, bytesDone);
    return r.callback(r.context, r.last);
}

}  // namespace

int searchTable(const uint8_t* source, uint32_t size, uint32_t level, ProgressState& progress,
                TableSearch& found) {
    Evaluator evaluator;
    Evaluator* const ev = &evaluator;
    ev->memoCount = 0;
    ev->evaluations = 0;
    ev->progress = &progress;
    if (!makeSample(*ev, source, size)) return PPERR_NOMEM;

    bool aborted = false;
    if (!buildModel(ev->model, ev->data.get(), ev->size, progress, aborted))
        return aborted ? PPERR_ABORTED : PPERR_NOMEM;
    const uint32_t quick = kModelLevel;
    found.standard = format::kBest;
    found.standardBits = UINT64_MAX;
    for (const format::WidthTable& t : format::kStandardTables) {
        uint64_t bits = 0;
        if (const int r = evaluate(*ev, t, quick, bits); r != 0) return r;
        if (bits < found.standardBits) {
            found.standard = t;
            found.standardBits = bits;
        }
    }
    found.chosen = found.standard;
    found.chosenBits = found.standardBits;
    if (const int r = seedLongWidth(*ev, found.chosen, found.chosenBits); r != 0) return r;
    if (const int r = coordinateSearch(*ev, quick, kQuickMisses, kQuickMisses, kQuickPasses,
                                       found.chosen, found.chosenBits);
        r != 0)
        return r;
    ev->model.records.reset();
    ev->model.afterMatch.reset();
    // The long width at the level asked for, one step at a time.
    if (const int r = evaluate(*ev, found.chosen, level, found.chosenBits); r != 0) return r;
    if (const int r = coordinateSearch(*ev, level, kExactMisses, kExactLongMisses, kExactPasses,
                                       found.chosen, found.chosenBits);
        r != 0)
        return r;
    if (const int r = evaluate(*ev, found.standard, level, found.standardBits); r != 0) return r;
    found.sampleSize = ev->size;
    found.evaluations = ev->evaluations;
    return 0;
}

int crunchChosen(const unsigned char* source, uint32_t sourceLength, unsigned char* image,
                 uint32_t imageCapacity, uint32_t* imageLength, uint32_t level,
                 PPCrunchProgress progress, void* context, const CrunchOptions& options,
                 TableSearch* search) {
    uint64_t* const streamBits = options.streamBits;
    if (level < PP_LEVEL_MIN || level > PP_LEVEL_MAX || imageLength == nullptr ||
        (source == nullptr && sourceLength != 0) || (image == nullptr && imageCapacity != 0))
        return PPERR_ARGUMENT;
    if (sourceLength > format::kMaxDecrunchedSize) return PPERR_TOOLARGE;
    const uint32_t n = sourceLength;
    Relay relay = {progress, context, 0, true};
    const PPCrunchProgress relayed = progress != nullptr ? relayProgress : nullptr;

    TableSearch found = {format::kBest, format::kBest, 0, 0, 0, 0};
    if (n != 0) {
        ProgressState state = makeProgress(relayed, &relay);
        if (const int r = searchTable(source, n, level, state, found); r != 0) return r;
    }
    if (search != nullptr) *search = found;
    relay.held = false;
    uint32_t length = 0;
    uint64_t bits = 0;
    CrunchOptions counted = options;
    counted.streamBits = &bits;
    int status = crunchWithTable(source, n, image, imageCapacity, &length, found.chosen, level,
                                 relayed, &relay, counted);
    // A sample that is the whole source has compared the two already.
    if (sameTable(found.chosen, found.standard) ||
        (found.sampleSize == n && found.chosenBits <= found.standardBits)) {
        if (status != PPERR_OK) return status;
        *imageLength = length;
        if (streamBits != nullptr) *streamBits = bits;
        return PPERR_OK;
    }
    if (status != PPERR_OK && status != PPERR_SMALLBUF) return status;

    // The standard table's stream on the whole source, to compare.
    uint64_t standardBits = 0;
    {
        const WorkArray<uint8_t> reversed = allocateWork<uint8_t>(std::size_t{n} + 1);
        if (!reversed) return PPERR_NOMEM;
        for (uint32_t i = 0; i < n; ++i) reversed[i] = source[n - 1 - i];
        const ParseInput in = {reversed.get(), n, found.standard, windowsOf(found.standard)};
        ProgressState state = makeProgress(relayed, &relay);
        if (const int r = parseBits(in, level, state, standardBits); r != 0) return r;
    }
    if (status == PPERR_OK && imageBytes(bits) <= imageBytes(standardBits)) {
        *imageLength = length;
        if (streamBits != nullptr) *streamBits = bits;
        return PPERR_OK;
    }
    if (search != nullptr) search->chosen = found.standard;
    return crunchWithTable(source, n, image, imageCapacity, imageLength, found.standard, level,
                           relayed, &relay, options);
}

}  // namespace vormex

// Choosing the offset-width table: a coordinate search over the widths.
//
// What. The image a table gives is the stream its parse writes, and no
// formula predicts it: the widths trade the cost of every offset against the
// matches each class can reach, class by class. The search starts from the
// standard table that does best and moves one width at a time (1 to 16),
// keeping a move that makes the stream smaller, until no move of any width
// does (a coordinate search). Such a walk gives up on a width after a few
// moves without gain, and the long class may need a width far from the
// start (random data repeated every 8193 bytes needs 14 bits, and 10 to 13
// gain nothing); so before it walks, the long width of the start is tried
// at each of the widths whose long matches cover the most of the sample
// (the model's offset histogram).
//
// Why it is quick enough. The walk runs on an estimate (table_model.cpp):
// one match search of a sample records what every table could use, and each
// table then costs one linear path search over those records, no match
// search. The sample is a share of the source in blocks, each centred in its
// part of the source and searched with the widest window before it, so its
// matches are those of the whole source: a sixteenth of a source over
// kWholeSource bytes in blocks of kSampleBlock. A smaller source is walked on
// a sixteenth of it in blocks of kSmallBlock, cut from the model of the
// whole source found once, and the walk then ends on the whole source with
// fewer moves (a short sample ranks tables that differ little less well
// than the whole). The blocks are shared among the threads the crunch may
// use. The source is then crunched once with the table found,
// and the standard table the estimate ranks first is parsed on the source to
// compare: the smaller image is kept, so the result is never larger than
// that table's. Both parses run on the crunch's threads.
//
// Memory. The search holds the reversed source, some 23 bytes per sample
// byte (a smaller source's whole model and its sixteenth side by side) and
// the hash chains of each thread, and releases them before the crunch;
// each parse takes its arrays and releases them before the next. The
// crunch with a table whose long window is wide runs on fewer threads
// where the queues of that window would take more than kMemoryShare times
// the best table's memory.
#include "crunch/table_search.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "crunch/cruncher.h"
#include "crunch/deep_parse.h"
#include "crunch/levels.h"
#include "crunch/table_model.h"
#include "crunch/tree_finder.h"
#include "crunch/windows.h"
#include "crunch/work_memory.h"
#include "vormex/crunch.h"

namespace vormex {
namespace {

constexpr uint32_t kWholeSource = uint32_t{256} << 10;
constexpr uint32_t kSampleBlock = uint32_t{32} << 10;
constexpr uint32_t kSampleShare = 16;  // a larger source gives a sixteenth
// A source up to kWholeSource bytes is searched on a sixteenth of it first,
// in blocks of kSmallBlock, then the walk ends on all of it.
constexpr uint32_t kSmallBlock = uint32_t{4} << 10;
constexpr uint32_t kSmallShare = 16;
// A source whose sixteenth is shorter than this is searched whole at once.
constexpr uint32_t kShortestBlock = uint32_t{1} << 10;
// The walk's bounds: moves of a width go on past `misses` larger streams in
// a row, so that a dip one width further is not missed, for at most
// `passes` passes over the four widths.
struct Walk {
    unsigned misses;
    unsigned passes;
};
constexpr Walk kSampleWalk = {2, 4};
constexpr Walk kLastWalk = {1, 1};
// The long width's seeds: the widths whose long matches cover the most of
// the sample, at most this many, each covering at least a kSeedShare-th.
constexpr unsigned kLongSeeds = 3;
constexpr uint32_t kSeedShare = 32;
// The crunch with the table chosen takes at most this many times the memory
// of one with the best table on the same threads.
constexpr std::size_t kMemoryShare = 2;
// Tables remembered with their bits, so that no table is estimated twice.
constexpr std::size_t kMemo = 512;

bool sameTable(const format::WidthTable& a, const format::WidthTable& b) {
    return std::memcmp(a.widths, b.widths, format::kWidthCount) == 0;
}

uint64_t imageBytes(uint64_t streamBits) {
    return format::kMinImageLength + ((streamBits + 7) / 8 + 3) / 4 * 4;
}

// The estimate of the sample, with the tables estimated so far.
struct Evaluator {
    TableModel model;
    struct Entry {
        format::WidthTable table;
        uint64_t bits;
    };
    Entry memo[kMemo];
    std::size_t memoCount;
    uint32_t evaluations;
};

uint64_t evaluate(Evaluator& ev, const format::WidthTable& table) {
    for (std::size_t k = 0; k < ev.memoCount; ++k) {
        if (sameTable(ev.memo[k].table, table)) return ev.memo[k].bits;
    }
    const uint64_t bits = modelBits(ev.model, table);
    ++ev.evaluations;
    if (ev.memoCount < kMemo) ev.memo[ev.memoCount++] = {table, bits};
    return bits;
}

// Moves one width at a time from `table` while a move gives fewer bits.
void coordinateSearch(Evaluator& ev, const Walk& walk, format::WidthTable& table, uint64_t& bits) {
    for (unsigned pass = 0; pass < walk.passes; ++pass) {
        bool moved = false;
        for (std::size_t j = 0; j < format::kWidthCount; ++j) {
            // The long width first: the others' best depends on it most.
            const std::size_t k = format::kWidthCount - 1 - j;
            for (const int step : {-1, 1}) {
                unsigned missed = 0;
                for (int w = table.widths[k] + step; w >= PP_WIDTH_MIN && w <= PP_WIDTH_MAX;
                     w += step) {
                    format::WidthTable t = table;
                    t.widths[k] = static_cast<unsigned char>(w);
                    const uint64_t b = evaluate(ev, t);
                    if (b < bits) {
                        table = t;
                        bits = b;
                        moved = true;
                        missed = 0;
                    } else if (++missed == walk.misses) {
                        break;
                    }
                }
            }
        }
        if (!moved) break;
    }
}

// The start's long width moved to each of the widths the sample's long
// matches need most, keeping the best.
void seedLongWidth(Evaluator& ev, format::WidthTable& table, uint64_t& bits) {
    uint64_t covered[kModelWidths];
    longMatchCoverage(ev.model, covered);
    const format::WidthTable start = table;
    for (unsigned seed = 0; seed < kLongSeeds; ++seed) {
        const auto most =
            static_cast<unsigned>(std::max_element(covered, covered + kModelWidths) - covered);
        if (covered[most] == 0 || covered[most] < ev.model.size / kSeedShare) break;
        covered[most] = 0;
        format::WidthTable t = start;
        t.widths[format::kLongSelector] = static_cast<unsigned char>(most + 1);
        const uint64_t b = evaluate(ev, t);
        if (b < bits) {
            table = t;
            bits = b;
        }
    }
}

// `count` blocks of `length` positions, block b centred in the b-th of the
// equal parts of the reversed source of n bytes (the ends of a file are the
// least like the rest).
SampleBlocks spread(uint32_t n, uint32_t count, uint32_t length) {
    SampleBlocks s;
    s.count = count;
    s.length = length;
    for (uint32_t b = 0; b < count; ++b)
        s.start[b] =
            static_cast<uint32_t>((uint64_t{2} * b + 1) * n / (2 * uint64_t{count}) - length / 2);
    return s;
}

// A `share`-th of a source of n <= kWholeSource bytes in blocks of up to
// `block`, or all of it when that share is shorter than kShortestBlock.
SampleBlocks shareOf(uint32_t n, uint32_t share, uint32_t block) {
    const uint32_t part = n / share;
    if (part < kShortestBlock) return spread(n, 1, n);
    const uint32_t count = std::clamp<uint32_t>(part / block, 1, kMaxSampleBlocks);
    return spread(n, count, std::min(part, block));
}

// The first sample of a source of n >= 1 bytes.
SampleBlocks sampleBlocks(uint32_t n) {
    if (n > kWholeSource)
        return spread(n, std::clamp<uint32_t>(n / kSampleShare / kSampleBlock, 1, kMaxSampleBlocks),
                      kSampleBlock);
    return shareOf(n, kSmallShare, kSmallBlock);
}

// Ranks the standard tables on the model of `ev`, which starts a new memo.
void rankStandard(Evaluator& ev, TableSearch& found) {
    ev.memoCount = 0;
    found.standard = format::kBest;
    found.standardBits = UINT64_MAX;
    for (const format::WidthTable& t : format::kStandardTables) {
        const uint64_t bits = evaluate(ev, t);
        if (bits < found.standardBits) {
            found.standard = t;
            found.standardBits = bits;
        }
    }
}

// The working memory of the deep parse of n bytes with `table` on
// `threads`, as the crunch states it.
uint64_t deepBytes(uint32_t n, uint32_t threads, const format::WidthTable& table) {
    return ppCrunchMemoryWidths(n, table.widths, PP_LEVEL_MAX, threads);
}

// The threads of the crunch with `table`: those asked for, fewer where its
// queues would take more than kMemoryShare times the memory of the best
// table's crunch on them. The image is the same on any threads.
uint32_t threadsWithin(uint32_t n, uint32_t level, uint32_t asked,
                       const format::WidthTable& table) {
    if (!kLevels[level].threads) return asked;
    uint32_t threads = threadsFor(asked);
    const uint64_t budget = kMemoryShare * deepBytes(n, threads, format::kBest);
    while (threads > 1 && deepBytes(n, threads, table) > budget) --threads;
    return threads;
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

int searchTable(const uint8_t* source, uint32_t size, uint32_t threads, ProgressState& progress,
                TableSearch& found) {
    Evaluator evaluator;
    Evaluator* const ev = &evaluator;
    ev->evaluations = 0;
    const WorkArray<uint8_t> reversed = allocateWork<uint8_t>(std::size_t{size} + 1);
    if (!reversed) return PPERR_NOMEM;
    for (uint32_t i = 0; i < size; ++i) reversed[i] = source[size - 1 - i];
    const SampleBlocks blocks = sampleBlocks(size);
    // A source up to kWholeSource bytes is modelled whole once; its sample
    // is a view of that model.
    const bool endsWhole = size <= kWholeSource && blocks.count * blocks.length < size;
    TableModel whole;
    bool aborted = false;
    if (endsWhole) {
        if (!buildModel(whole, reversed.get(), size, spread(size, 1, size), threads, progress,
                        aborted) ||
            !sampleOfWhole(ev->model, whole, blocks))
            return aborted ? PPERR_ABORTED : PPERR_NOMEM;
    } else if (!buildModel(ev->model, reversed.get(), size, blocks, threads, progress, aborted)) {
        return aborted ? PPERR_ABORTED : PPERR_NOMEM;
    }
    rankStandard(*ev, found);
    found.chosen = found.standard;
    found.chosenBits = found.standardBits;
    seedLongWidth(*ev, found.chosen, found.chosenBits);
    coordinateSearch(*ev, kSampleWalk, found.chosen, found.chosenBits);
    found.sampleSize = ev->model.size;
    if (endsWhole) {
        // The walk ends on the whole source, from the table found or from
        // the standard table it ranks first, whichever does better there.
        const format::WidthTable sampled = found.chosen;
        ev->model = std::move(whole);
        rankStandard(*ev, found);
        found.chosen = found.standard;
        found.chosenBits = found.standardBits;
        if (const uint64_t b = evaluate(*ev, sampled); b < found.chosenBits) {
            found.chosen = sampled;
            found.chosenBits = b;
        }
        coordinateSearch(*ev, kLastWalk, found.chosen, found.chosenBits);
        found.sampleSize = size;
    }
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
        const uint32_t threads = kLevels[level].threads ? threadsFor(options.threads) : 1;
        if (const int r = searchTable(source, n, threads, state, found); r != 0) return r;
    }
    if (search != nullptr) *search = found;
    relay.held = false;
    uint32_t length = 0;
    uint64_t bits = 0;
    CrunchOptions counted = options;
    counted.streamBits = &bits;
    counted.threads = threadsWithin(n, level, options.threads, found.chosen);
    int status = crunchWithTable(source, n, image, imageCapacity, &length, found.chosen, level,
                                 relayed, &relay, counted);
    if (sameTable(found.chosen, found.standard)) {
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
        if (const int r = parseBits(in, level, options, state, standardBits); r != 0) return r;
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

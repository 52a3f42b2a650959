// The PP20 cruncher: the exported functions ppCrunchBound, ppCrunchMemory,
// ppCrunchMemoryWidths, ppCrunchBuffer and ppCrunchBufferThreads, and the
// order of the work.
//
// What. A crunched image is decoded from its end: the stream is read from
// byte L - 5 down and the output is produced from its last byte to its
// first. So the cruncher works on the source reversed (ParseInput): the
// decoder's i-th byte is position i, and a match at i copies from positions
// before i. A parse chooses the tokens and writes them through the token
// writer (token_writer.h, over bit_writer.h) in the decoder's reading order;
// the stream stands reversed below the trailer, and zero bytes at its
// front, which no decoder reaches because decoding ends when the output is
// full, make the image a whole number of 4-byte words. The skip count is 0.
//
// The parses, one table of levels (levels.h), each row naming a strategy.
// Level 9 (deep_parse.cpp fused with tree_finder.cpp) writes the fewest
// stream bits the table allows: the token costs are fixed numbers of bits
// (decrunch/token_costs.h), so the smallest stream is a shortest path over
// positions with the state the token order needs (parse_states.h), and the
// finder gives, for every position, the nearest match of each match class's
// window, which is all such a path can use. Both halves are exact: no depth
// limit and no length cap that could hide a longer match (see the finder's
// notes), and every length of every long match is weighed. One forward pass
// runs both: at each position the finder's matches are weighed from the
// cheapest way there, short ends in a ring and long ones through queues of
// origins that every origin enters and leaves once, and each position keeps
// only a 5- or 6-byte decision; a walk back from the end along them gives
// the tokens. Level 8 is level 9 on one thread; levels 2 to 7 run a
// backward shortest path over the hash finder's records
// (shortest_path_parse.cpp over hash_finder.cpp) in pieces that stay in the
// cache; level 1 takes, in one pass, the hash candidate that saves the most
// bits, looking one position on (lazy_parse.cpp). How near each level comes
// to the optimum, and how fast, is measured in docs/benchmarks.md.
//
// Cost. Levels 8 and 9 take 6 bytes per source byte with the standard
// tables, 7 with a width above 13 (the reversed source and the decisions;
// the stream is written straight into the image, as the pass knows its
// length first) and a fixed part per thread for the finder's tables and the
// queues, all sized to the window. Runs of one byte, which
// would put every earlier byte of the run in the tree's way, are matched
// from their shape beside the tree, and long matches cost the same per byte
// whatever their length. The slowest shape is short runs of one byte between
// single other bytes, where the tree still meets the last bytes of every
// earlier run; docs/benchmarks.md measures level 9's time per byte on each
// shape against text's. Level 9 may share
// the source among threads (ppCrunchBufferThreads): segments.cpp cuts it
// into segments and checks each boundary against the true state, so the
// image is the same for every thread count.
//
// Safety. No parse may write more bits than one literal run of the whole
// source; if one did, that run is written instead, so ppCrunchBound (that
// run's image) is never exceeded. Before an image is handed out it is
// decrunched by the project's decoder into the buffer that held the
// reversed source and compared with the source; a difference is
// PPERR_INTERNAL. Every allocation is checked; nothing outlives the call.
#include "crunch/cruncher.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "crunch/deep_parse.h"
#include "crunch/lazy_parse.h"
#include "crunch/levels.h"
#include "crunch/parse_input.h"
#include "crunch/segments.h"
#include "crunch/shortest_path_parse.h"
#include "crunch/table_search.h"
#include "crunch/token_writer.h"
#include "crunch/windows.h"
#include "crunch/work_memory.h"
#include "decrunch/decruncher.h"
#include "decrunch/format.h"
#include "vormex/crunch.h"

namespace vormex {
namespace {

static_assert(PP_EFFICIENCY_FAST == 0 && PP_EFFICIENCY_BEST + 1 == format::kStandardTableCount,
              "the efficiencies index the standard tables");

// Stream bytes of a single literal run of n >= 1 bytes, before padding.
uint64_t literalStreamBytes(uint64_t n) {
    return (runBits(n) + 7) / 8;
}

uint32_t paddedToWord(uint64_t streamBytes) {
    return static_cast<uint32_t>((streamBytes + 3) / 4 * 4);
}

// out[i] = in[n - 1 - i], eight bytes a step.
void reverseInto(uint8_t* out, const uint8_t* in, uint32_t n) {
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, in + n - 8 - i, 8);
        v = __builtin_bswap64(v);
        std::memcpy(out + i, &v, 8);
    }
    for (; i < n; ++i) out[i] = in[n - 1 - i];
}

// The decoder's verdict and the bytes: true when the image decrunches back
// to the source exactly.
bool decrunchesTo(const uint8_t* image, uint32_t imageLength, const uint8_t* source, uint32_t size,
                  uint8_t* scratch) {
    if (vormex::decodeImage(image, scratch, imageLength, size) != 0) return false;
    return size == 0 || std::memcmp(scratch, source, size) == 0;
}

// Lays out the image around a stream of `streamBytes` bytes that stands
// reversed just below the trailer: magic, table, the zero padding, trailer.
void layOut(unsigned char* image, uint32_t length, const format::WidthTable& table, uint32_t n,
            std::size_t streamBytes) {
    std::memcpy(image, format::kMagic, format::kMagicLength);
    std::memcpy(image + format::kWidthTableOffset, table.widths, format::kWidthCount);
    const uint32_t trailer = length - static_cast<uint32_t>(format::kTrailerLength);
    std::memset(image + format::kStreamOffset, 0, trailer - format::kStreamOffset - streamBytes);
    image[trailer] = static_cast<uint8_t>(n >> 16);
    image[trailer + 1] = static_cast<uint8_t>(n >> 8);
    image[trailer + 2] = static_cast<uint8_t>(n);
    image[trailer + 3] = 0;
}

uint32_t imageLengthOf(std::size_t streamBytes) {
    return static_cast<uint32_t>(format::kMinImageLength) + paddedToWord(streamBytes);
}

// The parse of a level whose parse writes as it goes (levels 1 to 7).
int parseInto(const ParseInput& in, const Level& level, TokenWriter& out, ProgressState& progress) {
    return level.strategy == Strategy::kLazy ? lazyParse(in, level, out, progress)
                                             : shortestPathParse(in, level, out, progress);
}

// Levels 1 to 7: the parse writes into a stream buffer, which is then
// copied reversed into the image.
int crunchBuffered(const ParseInput& in, const Level& level, unsigned char* image,
                   uint32_t imageCapacity, uint32_t& length, uint64_t& bits,
                   ProgressState& progress) {
    const uint32_t n = in.size;
    // Room for the single run's stream and the writer's last word.
    const std::size_t streamCapacity =
        n == 0 ? 8 : static_cast<std::size_t>(literalStreamBytes(n)) + 8;
    const WorkArray<uint8_t> stream = allocateWork<uint8_t>(streamCapacity);
    if (!stream) return PPERR_NOMEM;
    TokenWriter out = {startWriting(stream.get(), streamCapacity), in.table, false};
    if (n != 0) {
        if (const int parsed = parseInto(in, level, out, progress); parsed != 0) return parsed;
        if (out.bits.bitCount > runBits(n) || out.bits.overflowed) {
            out = {startWriting(stream.get(), streamCapacity), in.table, false};
            putRun(out, in.data, n);
        }
    }
    const std::size_t streamBytes = finishWriting(out.bits, stream.get());
    if (out.bits.overflowed) return PPERR_INTERNAL;
    length = imageLengthOf(streamBytes);
    if (length > imageCapacity) return PPERR_SMALLBUF;
    layOut(image, length, in.table, n, streamBytes);
    const uint32_t trailer = length - static_cast<uint32_t>(format::kTrailerLength);
    reverseInto(image + trailer - streamBytes, stream.get(), static_cast<uint32_t>(streamBytes));
    bits = out.bits.bitCount;
    return 0;
}

// Levels 8 and 9: the parse knows the stream's length before it writes, so
// the stream goes straight into the image and is reversed there.
int crunchDeep(const ParseInput& in, unsigned char* image, uint32_t imageCapacity, uint32_t& length,
               uint64_t& bits, ProgressState& progress, SegmentOptions& options) {
    const uint32_t n = in.size;
    const uint32_t highBytes = decisionHighBytes(in.table);
    const WorkArray<uint32_t> low = allocateWork<uint32_t>(std::size_t{n} + 1);
    const WorkArray<uint8_t> high = allocateWork<uint8_t>(highBytes * (std::size_t{n} + 1));
    if (!low || !high) return PPERR_NOMEM;
    const Decisions d = {low.get(), high.get(), highBytes};
    bits = 0;
    if (n != 0) {
        const int parsed = deepParseThreaded(in, progress, d, bits, options);
        if (parsed != 0) return parsed;
        // The single run is one of the paths weighed.
        if (bits > runBits(n)) return PPERR_INTERNAL;
    }
    const std::size_t streamBytes = static_cast<std::size_t>((bits + 7) / 8);
    length = imageLengthOf(streamBytes);
    if (length > imageCapacity) return PPERR_SMALLBUF;
    layOut(image, length, in.table, n, streamBytes);
    unsigned char* stream = image + length - format::kTrailerLength - streamBytes;
    TokenWriter out = {startWriting(stream, streamBytes), in.table, false};
    if (n != 0 && writeDeepTokens(in, out, d) != 0) return PPERR_INTERNAL;
    if (finishWriting(out.bits, stream) != streamBytes || out.bits.overflowed ||
        out.bits.bitCount != bits)
        return PPERR_INTERNAL;
    std::reverse(stream, stream + streamBytes);
    return 0;
}

}  // namespace

uint32_t threadsFor(uint32_t asked) {
    if (asked == 0) asked = std::max(1u, std::thread::hardware_concurrency());
    return std::min(asked, kMaxThreads);
}

bool isTable(const format::WidthTable& table) {
    for (const unsigned char w : table.widths) {
        if (w < PP_WIDTH_MIN || w > PP_WIDTH_MAX) return false;
    }
    return true;
}

int parseBits(const ParseInput& in, uint32_t level, const CrunchOptions& options,
              ProgressState& progress, uint64_t& bits) {
    const uint32_t n = in.size;
    bits = 0;
    if (n == 0) return 0;
    const Level& chosen = kLevels[level];
    if (chosen.strategy == Strategy::kDeep) {
        const uint32_t highBytes = decisionHighBytes(in.table);
        const WorkArray<uint32_t> low = allocateWork<uint32_t>(std::size_t{n} + 1);
        const WorkArray<uint8_t> high = allocateWork<uint8_t>(highBytes * (std::size_t{n} + 1));
        if (!low || !high) return PPERR_NOMEM;
        SegmentOptions segments;
        segments.threads = chosen.threads ? threadsFor(options.threads) : 1;
        return deepParseThreaded(in, progress, {low.get(), high.get(), highBytes}, bits, segments);
    }
    const std::size_t capacity = static_cast<std::size_t>(literalStreamBytes(n)) + 8;
    const WorkArray<uint8_t> stream = allocateWork<uint8_t>(capacity);
    if (!stream) return PPERR_NOMEM;
    TokenWriter out = {startWriting(stream.get(), capacity), in.table, false};
    if (const int parsed = parseInto(in, chosen, out, progress); parsed != 0) return parsed;
    bits = out.bits.overflowed ? runBits(n) : std::min<uint64_t>(out.bits.bitCount, runBits(n));
    return 0;
}

int crunchBuffer(const unsigned char* source, uint32_t sourceLength, unsigned char* image,
                 uint32_t imageCapacity, uint32_t* imageLength, uint32_t efficiency, uint32_t level,
                 PPCrunchProgress progress, void* context, const CrunchOptions& options) {
    if (efficiency == PP_EFFICIENCY_AUTO)
        return crunchChosen(source, sourceLength, image, imageCapacity, imageLength, level,
                            progress, context, options, nullptr);
    if (efficiency >= format::kStandardTableCount) return PPERR_ARGUMENT;
    return crunchWithTable(source, sourceLength, image, imageCapacity, imageLength,
                           format::kStandardTables[efficiency], level, progress, context, options);
}

int crunchWithTable(const unsigned char* source, uint32_t sourceLength, unsigned char* image,
                    uint32_t imageCapacity, uint32_t* imageLength, const format::WidthTable& table,
                    uint32_t level, PPCrunchProgress progress, void* context,
                    const CrunchOptions& options) {
    if (!isTable(table) || level < PP_LEVEL_MIN || level > PP_LEVEL_MAX || imageLength == nullptr ||
        (source == nullptr && sourceLength != 0) || (image == nullptr && imageCapacity != 0))
        return PPERR_ARGUMENT;
    if (sourceLength > format::kMaxDecrunchedSize) return PPERR_TOOLARGE;
    const uint32_t n = sourceLength;

    const WorkArray<uint8_t> reversed = allocateWork<uint8_t>(std::size_t{n} + 1);
    if (!reversed) return PPERR_NOMEM;
    reverseInto(reversed.get(), source, n);

    ProgressState state = makeProgress(progress, context);
    const Level& chosen = kLevels[level];
    // The exact level reaches the farthest distance a width-16 class allows.
    const ParseInput in = {reversed.get(), n, table,
                           windowsOf(table, chosen.exact ? kWidestWindow : kMaxDistance)};
    uint32_t length = 0;
    uint64_t bits = 0;
    SegmentOptions segments;
    segments.threads = chosen.threads ? threadsFor(options.threads) : 1;
    segments.segment = options.segment;
    segments.starvedSegment = options.starvedSegment;
    const int crunched =
        chosen.strategy == Strategy::kDeep
            ? crunchDeep(in, image, imageCapacity, length, bits, state, segments)
            : crunchBuffered(in, chosen, image, imageCapacity, length, bits, state);
    if (options.reruns != nullptr) *options.reruns = segments.reruns;
    if (crunched != 0) return crunched;

    // The reversed copy is no longer needed: it takes the decrunched bytes.
    if (!decrunchesTo(image, length, source, n, reversed.get())) return PPERR_INTERNAL;
    if (progress != nullptr && progress(context, n) == 0) return PPERR_ABORTED;
    *imageLength = length;
    if (options.streamBits != nullptr) *options.streamBits = bits;
    return PPERR_OK;
}

}  // namespace vormex

extern "C" uint32_t VORMEX_API ppCrunchBound(uint32_t sourceLength) {
    using namespace vormex;
    if (sourceLength > format::kMaxDecrunchedSize) return 0;
    if (sourceLength == 0) return format::kMinImageLength;
    return static_cast<uint32_t>(format::kMinImageLength) +
           paddedToWord(literalStreamBytes(sourceLength));
}

namespace vormex {
namespace {

// What crunchBuffer allocates with `table`, from the arrays above and the
// parses'. At levels 8 and 9: the reversed source (n + 1) and the decisions
// (5 or 6 bytes for each of n + 1, decisionHighBytes), and for each thread
// the finder's tables and the queues of long-match origins with, between
// threads, the two states kept at each boundary and the origins swapped
// there (deepParseFixedBytes: the finder's tables sized to the table's
// reach, the queues and the states to its windows and the source). At levels
// 1 to 7: the reversed source and the stream (a literal run of the whole
// source and 8 bytes), and at level 1 the lazy parse's tables
// (lazyParseBytes), at levels 2 to 7 the finders' tables and the parse's
// arrays for one piece (under 3 MiB). On Linux each array of 2 MiB or more is rounded up to
// whole 2 MiB pages and aligned to them, the allocator keeping up to a page
// more of each (workBytes).
uint64_t crunchMemory(uint64_t n, const format::WidthTable& table, const Level& level,
                      uint32_t threads) {
    // The calls' own small blocks: segments, threads, the callback's state.
    constexpr uint64_t kSmall = uint64_t{64} << 10;
    if (level.strategy == Strategy::kDeep) {
        const uint32_t used = level.threads ? threadsFor(threads) : 1;
        return workBytes(n + 1) + workBytes(4 * (n + 1)) +
               workBytes(decisionHighBytes(table) * (n + 1)) +
               deepParseFixedBytes(used,
                                   windowsOf(table, level.exact ? kWidestWindow : kMaxDistance),
                                   static_cast<uint32_t>(n)) +
               kSmall;
    }
    constexpr uint64_t kLowerFixed = uint64_t{3} << 20;
    const uint64_t parse = level.strategy == Strategy::kLazy ? lazyParseBytes() : kLowerFixed;
    return workBytes(n + 1) + workBytes(n == 0 ? 8 : literalStreamBytes(n) + 8) + parse +
           2 * kHugePage + kSmall;
}

}  // namespace
}  // namespace vormex

// Every figure of crunchMemory grows with the widths, so the widest table's
// bounds every table. Choosing the table (PP_EFFICIENCY_AUTO,
// ppCrunchBufferWidths without widths) runs its two parses of the source one
// after the other, each releasing its arrays before the next, so the most it
// holds is one such crunch (level 9's on fewer threads where a wide table's
// queues need it); before them the search holds the reversed source, some
// 23 bytes per sample byte and 768 KiB of hash chains per thread, and the
// sample is a sixteenth of a source over 256 KiB (the whole of a smaller
// one): the allowance of kSearch covers it.
extern "C" uint32_t VORMEX_API ppCrunchMemoryWidths(uint32_t sourceLength,
                                                    const unsigned char* widths, uint32_t level,
                                                    uint32_t threads) {
    using namespace vormex;
    if (sourceLength > format::kMaxDecrunchedSize || level < PP_LEVEL_MIN || level > PP_LEVEL_MAX)
        return 0;
    format::WidthTable table;
    uint64_t bytes = 0;
    if (widths != nullptr) {
        std::memcpy(table.widths, widths, format::kWidthCount);
        if (!isTable(table)) return 0;
        bytes = crunchMemory(sourceLength, table, kLevels[level], threads);
    } else {
        constexpr uint64_t kSearch = 3 * 2 * kHugePage;
        std::memset(table.widths, PP_WIDTH_MAX, format::kWidthCount);
        bytes = crunchMemory(sourceLength, table, kLevels[level], threads) + kSearch;
    }
    // More than the figure holds is more than any heap a crunch can have.
    return static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
}

extern "C" uint32_t VORMEX_API ppCrunchMemory(uint32_t sourceLength, uint32_t level,
                                              uint32_t threads) {
    return ppCrunchMemoryWidths(sourceLength, nullptr, level, threads);
}

extern "C" int VORMEX_API ppCrunchBuffer(const unsigned char* source, uint32_t sourceLength,
                                         unsigned char* image, uint32_t imageCapacity,
                                         uint32_t* imageLength, uint32_t efficiency, uint32_t level,
                                         PPCrunchProgress progress, void* context) {
    return vormex::crunchBuffer(source, sourceLength, image, imageCapacity, imageLength, efficiency,
                                level, progress, context, vormex::CrunchOptions{});
}

extern "C" int VORMEX_API ppCrunchBufferThreads(const unsigned char* source, uint32_t sourceLength,
                                                unsigned char* image, uint32_t imageCapacity,
                                                uint32_t* imageLength, uint32_t efficiency,
                                                uint32_t level, uint32_t threads,
                                                PPCrunchProgress progress, void* context) {
    vormex::CrunchOptions options;
    options.threads = threads;
    return vormex::crunchBuffer(source, sourceLength, image, imageCapacity, imageLength, efficiency,
                                level, progress, context, options);
}

extern "C" int VORMEX_API ppCrunchBufferWidths(const unsigned char* source, uint32_t sourceLength,
                                               unsigned char* image, uint32_t imageCapacity,
                                               uint32_t* imageLength, const unsigned char* widths,
                                               uint32_t level, PPCrunchProgress progress,
                                               void* context) {
    using namespace vormex;
    if (widths == nullptr)
        return crunchChosen(source, sourceLength, image, imageCapacity, imageLength, level,
                            progress, context, CrunchOptions{}, nullptr);
    format::WidthTable table;
    std::memcpy(table.widths, widths, format::kWidthCount);
    return crunchWithTable(source, sourceLength, image, imageCapacity, imageLength, table, level,
                           progress, context, CrunchOptions{});
}

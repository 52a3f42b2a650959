// The PP20 cruncher: the exported functions ppCrunchBound and
// ppCrunchBuffer, and the order of the work.
//
// What. A crunched image is decoded from its end: the stream is read from
// byte L - 5 down and the output is produced from its last byte to its
// first. So the cruncher works on the source reversed (ParseInput): the
// decoder's i-th byte is position i, and a match at i copies from positions
// before i. A parse chooses the tokens and writes them through the bit
// writer (bit_writer.h) in the decoder's reading order; the stream is then
// copied reversed below the trailer, and zero bytes at its front, which no
// decoder reaches because decoding ends when the output is full, make the
// image a whole number of 4-byte words. The skip count is 0.
//
// The parses. Level 9 (optimal_parse.cpp over match_finder.cpp) writes the
// fewest stream bits the table allows: the token costs are fixed numbers of
// bits (costs.h), so the smallest stream is a shortest path over positions
// with the state the token order needs, and the finder gives, for every
// position, the nearest match of each match class's window, which is all
// such a path can use. Both halves are exact: no depth limit and no length
// cap that could hide a longer match (see the finder's notes), and every
// length of every long match is weighed. It is fast because the finder's
// binary trees meet only a few positions per step on real data, and the
// path search does constant work per position: long lengths are weighed
// through queues of match ends that every end enters and leaves once.
// Levels 2 to 7 run the same search over the matches of a quick hash-table
// finder (hash_finder.cpp) in blocks that stay in the cache, level 8 over a
// tree walk bounded in depth; level 1 is a greedy parse over hash chains
// (fast_parse.cpp).
//
// Safety. No parse may write more bits than one literal run of the whole
// source; if one did, that run is written instead, so ppCrunchBound (that
// run's image) is never exceeded. Before an image is handed out it is
// decrunched by the project's decoder into the buffer that held the
// reversed source and compared with the source; a difference is
// PPERR_INTERNAL. Every allocation is checked; nothing outlives the call.
#include "crunch/cruncher.h"

#include <cstring>
#include <memory>
#include <new>

#include "crunch/bit_writer.h"
#include "crunch/costs.h"
#include "crunch/match_finder.h"
#include "crunch/parse.h"
#include "crunch/table_search.h"
#include "crunch/work_memory.h"
#include "decrunch/decruncher.h"
#include "decrunch/format.h"
#include "decrunch/pp.h"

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

// The decoder's verdict and the bytes: true when the image decrunches back
// to the source exactly.
bool decrunchesTo(const uint8_t* image, uint32_t imageLength, const uint8_t* source, uint32_t size,
                  uint8_t* scratch) {
    if (vormex::decodeImage(image, scratch, imageLength, size) != 0) return false;
    return size == 0 || std::memcmp(scratch, source, size) == 0;
}

}  // namespace

// Level 1 takes the greedy parse; levels 2 to 7 the optimal parse over the
// quick hash-table finder searching 1, 2, 4, 8, 12 and 24 chain links per
// position; level 8 the optimal parse over tree walks of 16 positions; level
// 9 the exact parse. On text, source code and records levels 2 to 8 come
// within about 10%, 7%, 5%, 3%, 2.5%, 1.5% and 0.5% of the optimum.
int runParse(const ParseInput& in, TokenWriter& out, uint32_t level, ProgressState& progress) {
    constexpr uint32_t kProbes[] = {0, 0, 1, 2, 4, 8, 12, 24};
    if (level == 1) return fastParse(in, out, 1, progress);
    if (level < std::size(kProbes)) return hashedParse(in, out, kProbes[level], progress);
    return optimalParse(in, out, level == 8 ? 16 : kExactDepth, progress);
}

bool isTable(const format::WidthTable& table) {
    for (const unsigned char w : table.widths) {
        if (w < PP_WIDTH_MIN || w > PP_WIDTH_MAX) return false;
    }
    return true;
}

int crunchBuffer(const unsigned char* source, uint32_t sourceLength, unsigned char* image,
                 uint32_t imageCapacity, uint32_t* imageLength, uint32_t efficiency, uint32_t level,
                 PPCrunchProgress progress, void* context, uint64_t* streamBits) {
    if (efficiency == PP_EFFICIENCY_AUTO)
        return crunchChosen(source, sourceLength, image, imageCapacity, imageLength, level,
                            progress, context, streamBits, nullptr);
    if (efficiency >= format::kStandardTableCount) return PPERR_ARGUMENT;
    return crunchWithTable(source, sourceLength, image, imageCapacity, imageLength,
                           format::kStandardTables[efficiency], level, progress, context,
                           streamBits);
}

int crunchWithTable(const unsigned char* source, uint32_t sourceLength, unsigned char* image,
                    uint32_t imageCapacity, uint32_t* imageLength, const format::WidthTable& table,
                    uint32_t level, PPCrunchProgress progress, void* context,
                    uint64_t* streamBits) {
    if (!isTable(table) || level < PP_LEVEL_MIN || level > PP_LEVEL_MAX || imageLength == nullptr ||
        (source == nullptr && sourceLength != 0) || (image == nullptr && imageCapacity != 0))
        return PPERR_ARGUMENT;
    if (sourceLength > format::kMaxDecrunchedSize) return PPERR_TOOLARGE;
    const uint32_t n = sourceLength;

    const WorkArray<uint8_t> reversed = allocateWork<uint8_t>(std::size_t{n} + 1);
    // Room for the single run's stream and the writer's last word.
    const std::size_t streamCapacity =
        n == 0 ? 8 : static_cast<std::size_t>(literalStreamBytes(n)) + 8;
    const WorkArray<uint8_t> stream = allocateWork<uint8_t>(streamCapacity);
    if (!reversed || !stream) return PPERR_NOMEM;
    for (uint32_t i = 0; i < n; ++i) reversed[i] = source[n - 1 - i];

    ProgressState state = makeProgress(progress, context);
    const ParseInput in = {reversed.get(), n, table, windowsOf(table)};
    TokenWriter out = {makeBitWriter(stream.get(), streamCapacity), table, false};
    if (n != 0) {
        const int parsed = runParse(in, out, level, state);
        if (parsed != 0) return parsed;
        if (out.bits.bitCount > runBits(n) || out.bits.overflowed) {
            out = {makeBitWriter(stream.get(), streamCapacity), table, false};
            putRun(out, in.data, n);
        }
    }
    const std::size_t streamBytes = finishBits(out.bits, stream.get());
    if (out.bits.overflowed) return PPERR_INTERNAL;

    const uint32_t length =
        static_cast<uint32_t>(format::kMinImageLength) + paddedToWord(streamBytes);
    if (length > imageCapacity) return PPERR_SMALLBUF;
    std::memcpy(image, format::kMagic, format::kMagicLength);
    std::memcpy(image + format::kWidthTableOffset, table.widths, format::kWidthCount);
    const uint32_t trailer = length - static_cast<uint32_t>(format::kTrailerLength);
    std::memset(image + format::kStreamOffset, 0, trailer - format::kStreamOffset);
    for (std::size_t k = 0; k < streamBytes; ++k) image[trailer - 1 - k] = stream[k];
    image[trailer] = static_cast<uint8_t>(n >> 16);
    image[trailer + 1] = static_cast<uint8_t>(n >> 8);
    image[trailer + 2] = static_cast<uint8_t>(n);
    image[trailer + 3] = 0;

    // The reversed copy is no longer needed: it takes the decrunched bytes.
    if (!decrunchesTo(image, length, source, n, reversed.get())) return PPERR_INTERNAL;
    if (progress != nullptr && progress(context, n) == 0) return PPERR_ABORTED;
    *imageLength = length;
    if (streamBits != nullptr) *streamBits = out.bits.bitCount;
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

// What crunchBuffer allocates, from the arrays above and the parses':
// the reversed source (n + 1) and the stream (under 1.1 n + 8) at every
// level; at levels 8 and 9 the finder's record of each position (20 n), the
// cost of the path after each (4 n) and the two classes' queues of match
// ends (8 n); the lower levels keep their records and costs for one block.
// The fixed part holds the finders' tables (under 2 MiB with 16-bit widths)
// and, on Linux, the rounding of each large array up to whole 2 MiB pages.
// Choosing the table (PP_EFFICIENCY_AUTO) runs its parses one after another,
// on a sample and then on the source, each releasing its arrays before the
// next, so the most it holds is one such crunch; before them the estimate
// of the search holds some 30 bytes per sample byte, and the sample is a
// sixteenth of a source over 256 KiB (the whole of a smaller one, within the
// fixed part).
extern "C" uint32_t VORMEX_API ppCrunchMemory(uint32_t sourceLength, uint32_t level,
                                              uint32_t threads) {
    using namespace vormex;
    (void)threads;  // one parse at a time works on a source
    if (sourceLength > format::kMaxDecrunchedSize || level < PP_LEVEL_MIN || level > PP_LEVEL_MAX)
        return 0;
    constexpr uint64_t kFixed = uint64_t{16} << 20;
    const uint64_t perByte = level >= 8 ? 35 : 3;
    return static_cast<uint32_t>(perByte * sourceLength + kFixed);
}

extern "C" int VORMEX_API ppCrunchBuffer(const unsigned char* source, uint32_t sourceLength,
                                         unsigned char* image, uint32_t imageCapacity,
                                         uint32_t* imageLength, uint32_t efficiency, uint32_t level,
                                         PPCrunchProgress progress, void* context) {
    return vormex::crunchBuffer(source, sourceLength, image, imageCapacity, imageLength, efficiency,
                                level, progress, context, nullptr);
}

extern "C" int VORMEX_API ppCrunchBufferWidths(const unsigned char* source, uint32_t sourceLength,
                                               unsigned char* image, uint32_t imageCapacity,
                                               uint32_t* imageLength, const unsigned char* widths,
                                               uint32_t level, PPCrunchProgress progress,
                                               void* context) {
    using namespace vormex;
    if (widths == nullptr)
        return crunchChosen(source, sourceLength, image, imageCapacity, imageLength, level,
                            progress, context, nullptr, nullptr);
    format::WidthTable table;
    std::memcpy(table.widths, widths, format::kWidthCount);
    return crunchWithTable(source, sourceLength, image, imageCapacity, imageLength, table, level,
                           progress, context, nullptr);
}

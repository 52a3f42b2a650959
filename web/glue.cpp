// The WebAssembly face of the library: a few exported functions over plain
// pointers into the module's memory, which web/package/core.js calls.
//
// Decoding goes through vormex::decodeImage, the checked decoder that says
// whether the image was well formed, never through ppDecrunchBuffer, which
// reports nothing. Crunching is ppCrunchBuffer itself; its progress callback
// forwards each count to the JavaScript function that the module imports as
// env.vx_progress, whose answer (0 to stop) goes back to the cruncher. The
// module keeps no state between calls. The same file is built without
// threads (vormex.wasm) and with them (vormex-threads.wasm), where level 9
// runs on the threads that vx_crunch is given.
#include <cstdint>
#include <cstring>
#include <iterator>

#include "crunch/levels.h"
#include "crunch/segments.h"
#include "decrunch/decruncher.h"
#include "decrunch/format.h"
#include "vormex/crunch.h"
#include "vormex/decrunch.h"

#define VX_EXPORT(name) extern "C" __attribute__((export_name(#name), used))

// Supplied by the JavaScript side at instantiation.
extern "C" __attribute__((import_module("env"), import_name("vx_progress"))) int vxProgress(
    uint32_t bytesDone);

namespace {

namespace fmt = vormex::format;

int VORMEX_API forwardProgress(void*, uint32_t bytesDone) {
    return vxProgress(bytesDone);
}

bool hasMagic(const unsigned char* image, uint32_t imageLength) {
    return imageLength >= fmt::kMagicLength &&
           std::memcmp(image, fmt::kMagic, fmt::kMagicLength) == 0;
}

// Index of the standard table equal to `widths`, or -1.
int standardTable(const unsigned char* widths) {
    for (std::size_t i = 0; i < fmt::kStandardTableCount; ++i) {
        if (std::memcmp(fmt::kStandardTables[i].widths, widths, fmt::kWidthCount) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

// How many bytes of an image's start and of its end vx_inspect reads: the
// magic and the widths, and the trailer.
VX_EXPORT(vx_head_length) uint32_t vxHeadLength() {
    return static_cast<uint32_t>(fmt::kStreamOffset);
}

VX_EXPORT(vx_tail_length) uint32_t vxTailLength() {
    return static_cast<uint32_t>(fmt::kTrailerLength);
}

// What the header and the trailer of an image of `imageLength` bytes say,
// without decoding it, from its first vx_head_length bytes (`head`, fewer
// when the image is shorter) and its last vx_tail_length bytes (`tail`), so
// that a caller never copies the whole. Fills `facts` with the decrunched
// size, the four widths (one per element), the skip count and the standard
// table's index (-1 for another table). Returns 0, PPERR_NOTPP when the
// bytes do not begin with "PP20", or PPERR_DATA when they are shorter than
// the smallest image.
VX_EXPORT(vx_inspect)
int vxInspect(const unsigned char* head, const unsigned char* tail, uint32_t imageLength,
              int32_t* facts) {
    if (!hasMagic(head, imageLength)) return PPERR_NOTPP;
    if (imageLength < fmt::kMinImageLength) return PPERR_DATA;
    const unsigned char* widths = head + fmt::kWidthTableOffset;
    facts[0] = static_cast<int32_t>(
        fmt::sizeFieldValue(tail + fmt::kTrailerLength - fmt::kSizeFieldFromEnd));
    for (std::size_t i = 0; i < fmt::kWidthCount; ++i) facts[1 + i] = widths[i];
    facts[5] = tail[fmt::kTrailerLength - fmt::kSkipCountFromEnd];
    facts[6] = standardTable(widths);
    return 0;
}

// Decrunches the image into `destination`, which holds the decrunched size
// that vx_inspect gave. Returns 0, PPERR_NOTPP or PPERR_DATA (damaged). A
// test of the image is this call with its output left unread.
VX_EXPORT(vx_decrunch)
int vxDecrunch(const unsigned char* image, uint32_t imageLength, unsigned char* destination,
               uint32_t decrunchedSize) {
    if (!hasMagic(image, imageLength)) return PPERR_NOTPP;
    return vormex::decodeImage(image, destination, imageLength, decrunchedSize) == 0 ? 0
                                                                                     : PPERR_DATA;
}

// The efficiencies by name, decrunch/format.h's kEfficiencies, which
// web/make-tables.mjs reads at build time for the package: their count, and of row
// `row` its name (a C string in the module's memory), its four widths (all
// zero for the row that is no standard table) and its efficiency value.
VX_EXPORT(vx_efficiency_count) uint32_t vxEfficiencyCount() {
    return static_cast<uint32_t>(fmt::kEfficiencyCount);
}

VX_EXPORT(vx_efficiency_name) const char* vxEfficiencyName(uint32_t row) {
    return row < fmt::kEfficiencyCount ? fmt::kEfficiencies[row].name : nullptr;
}

VX_EXPORT(vx_efficiency_widths) const unsigned char* vxEfficiencyWidths(uint32_t row) {
    return row < fmt::kEfficiencyCount ? fmt::kEfficiencies[row].table.widths : nullptr;
}

VX_EXPORT(vx_efficiency_value) uint32_t vxEfficiencyValue(uint32_t row) {
    return row < fmt::kEfficiencyCount ? fmt::kEfficiencies[row].value : 0;
}

// The library's constants that the package exports, by name, which
// web/make-tables.mjs reads at build time: the levels' range, the largest
// source, the result codes (PPERR_ and the name) and the shortest segment
// level 9 gives a thread, which bounds the threads a source can use.
struct Constant {
    const char* name;
    uint32_t value;
};

constexpr Constant kConstants[] = {
    {"LEVEL_MIN", PP_LEVEL_MIN},
    {"LEVEL_MAX", PP_LEVEL_MAX},
    {"MAX_DECRUNCHED_SIZE", PP_MAX_DECRUNCHED_SIZE},
    {"MIN_SEGMENT", vormex::kMinSegment},
    {"PPERR_OK", PPERR_OK},
    {"PPERR_NOMEM", PPERR_NOMEM},
    {"PPERR_NOTPP", PPERR_NOTPP},
    {"PPERR_DATA", PPERR_DATA},
    {"PPERR_TOOLARGE", PPERR_TOOLARGE},
    {"PPERR_SMALLBUF", PPERR_SMALLBUF},
    {"PPERR_ARGUMENT", PPERR_ARGUMENT},
    {"PPERR_ABORTED", PPERR_ABORTED},
    {"PPERR_INTERNAL", PPERR_INTERNAL},
};

VX_EXPORT(vx_constant_count) uint32_t vxConstantCount() {
    return static_cast<uint32_t>(std::size(kConstants));
}

VX_EXPORT(vx_constant_name) const char* vxConstantName(uint32_t row) {
    return row < std::size(kConstants) ? kConstants[row].name : nullptr;
}

VX_EXPORT(vx_constant_value) uint32_t vxConstantValue(uint32_t row) {
    return row < std::size(kConstants) ? kConstants[row].value : 0;
}

// ppCrunchBound, for the image buffer; 0 for a source too large.
VX_EXPORT(vx_crunch_bound) uint32_t vxCrunchBound(uint32_t sourceLength) {
    return ppCrunchBound(sourceLength);
}

// ppCrunchMemory, for callers that size their work by it; 0 for a source
// too large or a level out of range.
VX_EXPORT(vx_crunch_memory)
uint32_t vxCrunchMemory(uint32_t sourceLength, uint32_t level, uint32_t threads) {
    return ppCrunchMemory(sourceLength, level, threads);
}

// The most threads that vx_crunch of `sourceLength` bytes at `level` with
// `threads` (1 or more) and with `widths` or not runs on, where the build
// has as many: one where the parse takes one, else no more than one per
// shortest segment of level 9 (segments.h), so that the package starts no
// worker that the crunch would leave idle.
VX_EXPORT(vx_crunch_threads)
uint32_t vxCrunchThreads(uint32_t sourceLength, uint32_t level, uint32_t threads,
                         uint32_t hasWidths) {
    if (hasWidths != 0 || level < PP_LEVEL_MIN || level > PP_LEVEL_MAX ||
        !vormex::kLevels[level].threads)
        return 1;
    const uint32_t segments = sourceLength / vormex::kMinSegment + 1;
    return threads < segments ? threads : segments;
}

// The most threads that one crunch of this build runs on: 1 without threads.
VX_EXPORT(vx_max_threads) uint32_t vxMaxThreads() {
    return vormex::kMaxThreads;
}

// ppCrunchBufferThreads on `threads` threads with the progress forwarded to
// env.vx_progress, or ppCrunchBufferWidths when `widths` (four bytes) is not
// null, which runs on one thread as ppcrunch's -w does.
VX_EXPORT(vx_crunch)
int vxCrunch(const unsigned char* source, uint32_t sourceLength, unsigned char* image,
             uint32_t imageCapacity, uint32_t* imageLength, uint32_t efficiency, uint32_t level,
             const unsigned char* widths, uint32_t threads) {
    if (widths != nullptr) {
        return ppCrunchBufferWidths(source, sourceLength, image, imageCapacity, imageLength, widths,
                                    level, forwardProgress, nullptr);
    }
    return ppCrunchBufferThreads(source, sourceLength, image, imageCapacity, imageLength,
                                 efficiency, level, threads, forwardProgress, nullptr);
}

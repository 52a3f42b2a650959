/*
 * Crunches one in-memory source into one image and packs the steps into a record of functions that
 * coder() hands to the command-line core. admit decides from the leading bytes whether a source is
 * taken, and inspect records its size in Info, which workingMemory and note read afterwards. code
 * crunches into the output buffer and adds the image's size, widths and skip count to the same
 * Info, so note has to come after it.
 */
#include "ppcrunch/coder.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cli/message.h"
#include "decrunch/format.h"
#include "decrunch/pp.h"
#include "ppunpack/coder.h"

namespace vormex::crunchcli {

namespace fmt = vormex::format;
using cli::Buffer;
using cli::Info;
using cli::Options;
using cli::Outcome;

namespace {

// kEfficiencyNames names the standard tables in their order.
static_assert(fmt::kStandardTableCount ==
              sizeof cli::kEfficiencyNames / sizeof cli::kEfficiencyNames[0]);

const char* tableName(const unsigned char widths[4]) {
    for (std::size_t i = 0; i < fmt::kStandardTableCount; ++i) {
        if (std::memcmp(fmt::kStandardTables[i].widths, widths, fmt::kWidthCount) == 0) {
            return cli::kEfficiencyNames[i];
        }
    }
    return "other";
}

// A source that already starts with the magic is refused unless -f was given; limit is set only
// when the source is admitted.
Outcome admit(const Options& options, const unsigned char* head, std::size_t length,
              std::uint64_t& limit) {
    if (unpack::hasMagic(head, length) && !options.force) return {cli::kFailAlreadyCrunched, 0};
    limit = fmt::kMaxDecrunchedSize;
    return {};
}

std::string outputName(const std::string& component) {
    return component + ".pp";
}

Outcome inspect(const Options&, const Buffer&, std::uint64_t inputSize, Info& info) {
    info.inputSize = inputSize;
    return {};
}

Outcome code(const Options& options, const Buffer& input, Info& info, Buffer& output) {
    const auto length = static_cast<uint32_t>(input.size);
    const uint32_t bound = ppCrunchBound(length);
    // A bound of 0 stands for a source too long to crunch, so it is tested before anything is
    // reserved.
    if (bound == 0) return {cli::kFailTooLargeSource, 0};
    if (!output.reserve(bound)) return {cli::kFailNoMemory, 0};
    uint32_t imageLength = 0;
    const unsigned char none = 0;  // an empty source has no storage of its own
    const int status =
        ppCrunchBuffer(input.size > 0 ? input.data() : &none, length, output.data(), bound,
                       &imageLength, options.efficiency, options.level, nullptr, nullptr);
    switch (status) {
        case PPERR_OK:
            break;
        case PPERR_NOMEM:
            return {cli::kFailNoMemory, 0};
        case PPERR_TOOLARGE:
            return {cli::kFailTooLargeSource, 0};
        default:
            return {cli::kFailInternal, 0};
    }
    // imageLength is the real size, within the bound reserved above. The widths and the skip count
    // are read back from the image at fixed distances from its start and its end, which hold them
    // only after a successful crunch.
    output.size = imageLength;
    info.outputSize = imageLength;
    std::memcpy(info.widths, output.data() + fmt::kWidthTableOffset, fmt::kWidthCount);
    info.skipCount = output.data()[imageLength - fmt::kSkipCountFromEnd];
    return {};
}

// The cruncher's own tables take about 32 bytes a source byte at level 9
// (about 570 MB measured for 16 MiB), less below; the image comes on top.
std::uint64_t workingMemory(const Options&, const Info& info) {
    // The 8 bytes above the 32 are room for the image: 16 MiB gives 40 * 16777216 = 671088640
    // bytes, against about 570 MB measured.
    constexpr std::uint64_t kPerSourceByte = 40;
    return kPerSourceByte * info.inputSize;
}

std::string note(const char* program, const std::string& name, const Info& info,
                 const std::string& output) {
    char text[160];
    // The string from ratioText lives until the end of this statement, so its c_str() stays valid
    // through the call.
    std::snprintf(text, sizeof text, "%" PRIu64 " -> %" PRIu64 " bytes, ratio %s, %s %u %u %u %u",
                  info.inputSize, info.outputSize,
                  cli::ratioText(info.outputSize, info.inputSize).c_str(), tableName(info.widths),
                  info.widths[0], info.widths[1], info.widths[2], info.widths[3]);
    return std::string(program) + ": " + name + ": " + text + ", " +
           (output.empty() ? std::string("standard output") : output) + "\n";
}

// -l and -t go to the decrunching coder, so this one lists nothing.
constexpr cli::Coder kCoder = {
    admit,
    cli::kFailTooLargeSource,
    cli::kFailAlreadyCrunched,
    0,
    outputName,
    inspect,
    code,
    workingMemory,
    nullptr,
    "crunched data not written to a terminal; -f writes it",
    true,
    "is a folder; -r crunches what it holds",
    note,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

const cli::Coder& coder() {
    return kCoder;
}

}  // namespace vormex::crunchcli

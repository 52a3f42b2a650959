#include "ppcrunch/crunch.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cli/message.h"
#include "decrunch/format.h"
#include "decrunch/pp.h"

namespace vormex::crunchcli {

namespace fmt = vormex::format;
using cli::Buffer;
using cli::Info;
using cli::Outcome;
using cli::Work;

namespace {

// kEfficiencyNames names the standard tables in their order.
static_assert(fmt::kStandardTableCount == sizeof kEfficiencyNames / sizeof kEfficiencyNames[0]);

const Settings& settingsOf(const Work& work) {
    return *static_cast<const Settings*>(work.settings);
}

const char* tableName(const unsigned char widths[4]) {
    for (std::size_t i = 0; i < fmt::kStandardTableCount; ++i) {
        if (std::memcmp(fmt::kStandardTables[i].widths, widths, fmt::kWidthCount) == 0) {
            return kEfficiencyNames[i];
        }
    }
    return "other";
}

Outcome admit(const Work& work, const unsigned char* head, std::size_t length,
              std::uint64_t& limit) {
    if (fmt::hasMagic(head, length) && !work.options.force) return {cli::kFailAlreadyCrunched, 0};
    limit = fmt::kMaxDecrunchedSize;
    return {};
}

std::string outputName(const Work& work, const std::string& component) {
    return component + (work.options.suffix.empty() ? ".pp" : work.options.suffix);
}

Outcome inspect(const Work&, const Buffer&, std::uint64_t inputSize, Info& info) {
    info.inputSize = inputSize;
    return {};
}

// The library's progress, handed on to the core's.
int VORMEX_API onProgress(void* context, uint32_t bytesDone) {
    const Work& work = *static_cast<const Work*>(context);
    return work.progress(work.progressContext, bytesDone) ? 1 : 0;
}

Outcome code(const Work& work, const Buffer& input, Info& info, Buffer& output) {
    const Settings& settings = settingsOf(work);
    const auto length = static_cast<uint32_t>(input.size);
    const uint32_t bound = ppCrunchBound(length);
    if (bound == 0) return {cli::kFailTooLargeSource, 0};
    if (!output.reserve(bound)) return {cli::kFailNoMemory, 0};
    uint32_t imageLength = 0;
    const unsigned char none = 0;  // an empty source has no storage of its own
    const int status = ppCrunchBufferThreads(
        input.size > 0 ? input.data() : &none, length, output.data(), bound, &imageLength,
        settings.efficiency, settings.level, work.threads,
        work.progress != nullptr ? onProgress : nullptr, const_cast<Work*>(&work));
    switch (status) {
        case PPERR_OK:
            break;
        case PPERR_NOMEM:
            return {cli::kFailNoMemory, 0};
        case PPERR_TOOLARGE:
            return {cli::kFailTooLargeSource, 0};
        case PPERR_ABORTED:
            return {cli::kFailInterrupted, 0};
        default:
            return {cli::kFailInternal, 0};
    }
    output.size = imageLength;
    info.outputSize = imageLength;
    std::memcpy(info.widths, output.data() + fmt::kWidthTableOffset, fmt::kWidthCount);
    info.skipCount = output.data()[imageLength - fmt::kSkipCountFromEnd];
    return {};
}

// The library's working memory for the source at the level, and the image.
std::uint64_t workingMemory(const Work& work, const Info& info) {
    const auto length = static_cast<uint32_t>(std::min<std::uint64_t>(info.inputSize, UINT32_MAX));
    return std::uint64_t{ppCrunchMemory(length, settingsOf(work).level, work.threads)} +
           ppCrunchBound(length);
}

std::string note(const Info& info, const std::string& output) {
    char text[160];
    std::snprintf(text, sizeof text, "%" PRIu64 " -> %" PRIu64 " bytes, ratio %s, %s %u %u %u %u",
                  info.inputSize, info.outputSize,
                  cli::ratioText(info.outputSize, info.inputSize).c_str(), tableName(info.widths),
                  info.widths[0], info.widths[1], info.widths[2], info.widths[3]);
    return text + (", " + (output.empty() ? std::string("standard output") : output));
}

constexpr cli::Coder kCoder = {
    admit,
    cli::kFailTooLargeSource,
    cli::kFailAlreadyCrunched,
    outputName,
    inspect,
    code,
    workingMemory,
    nullptr,
    "crunched data not written to a terminal; -f writes it",
    true,
    "is a folder; -r crunches what it holds",
    "-c takes one file: a crunched file holds one",
    note,
};

}  // namespace

const cli::Coder& crunchCoder() {
    return kCoder;
}

}  // namespace vormex::crunchcli

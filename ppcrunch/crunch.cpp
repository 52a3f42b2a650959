/*
 * Turns a source's bytes into one crunched image and gathers the figures the messages show. The
 * functions are reached through the kCoder record: admit turns away sources that already carry the
 * magic and sets the size limit, inspect records the input size, workingMemory estimates the cost
 * from it, code crunches and note words the result. Info carries what one step leaves for a later
 * one, so inputSize must be set before workingMemory reads it, and the sizes and widths before
 * note does.
 */
#include "ppcrunch/crunch.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cli/message.h"
#include "cli/unpack.h"
#include "decrunch/format.h"
#include "vormex/crunch.h"

namespace vormex::crunchcli {

namespace fmt = vormex::format;
using cli::Buffer;
using cli::Info;
using cli::Outcome;
using cli::Work;

namespace {

const Settings& settingsOf(const Work& work) {
    return *static_cast<const Settings*>(work.settings);
}

// code() compares this result with the literal "not standard" to decide on its second crunch, so
// the wording has to change in both places.
const char* tableName(const unsigned char widths[4]) {
    const char* name = cli::standardTableName(widths);
    return name != nullptr ? name : "not standard";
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
    // The library counts in 32 bits and this cast checks nothing; it relies on the size staying
    // within the limit that admit sets.
    const auto length = static_cast<uint32_t>(input.size);
    const uint32_t bound = ppCrunchBound(length);
    if (bound == 0) return {cli::kFailTooLargeSource, 0};
    if (!output.reserve(bound)) return {cli::kFailNoMemory, 0};
    uint32_t imageLength = 0;
    const unsigned char none = 0;  // an empty source has no storage of its own
    const unsigned char* source = input.size > 0 ? input.data() : &none;
    const PPCrunchProgress progress = work.progress != nullptr ? onProgress : nullptr;
    // Only the second call takes a thread count. The const_cast is needed because the callback's
    // context is a plain void*; onProgress turns it back into a const Work.
    int status = settings.explicitWidths
                     ? ppCrunchBufferWidths(source, length, output.data(), bound, &imageLength,
                                            settings.widths, settings.level, progress,
                                            const_cast<Work*>(&work))
                     : ppCrunchBufferThreads(source, length, output.data(), bound, &imageLength,
                                             settings.efficiency, settings.level, work.threads,
                                             progress, const_cast<Work*>(&work));
    // -v sets a table that is not standard against the best one: the same
    // level with the best table, crunched once more for the message.
    if (status == PPERR_OK && work.options.verbosity >= 2 &&
        std::strcmp(tableName(output.data() + fmt::kWidthTableOffset), "not standard") == 0) {
        // Only the length of this second image is kept. Its status replaces the first one, so the
        // switch below judges both crunches.
        Buffer standard;
        uint32_t standardLength = 0;
        if (!standard.reserve(bound)) return {cli::kFailNoMemory, 0};
        status = ppCrunchBuffer(source, length, standard.data(), bound, &standardLength,
                                PP_EFFICIENCY_BEST, settings.level, nullptr, nullptr);
        info.standardSize = standardLength;
    }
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
    // Read back from the image and not from the settings, since with auto the library picks the
    // widths.
    std::memcpy(info.widths, output.data() + fmt::kWidthTableOffset, fmt::kWidthCount);
    info.skipCount = output.data()[imageLength - fmt::kSkipCountFromEnd];
    return {};
}

// The library's working memory for the source at the level, and the image.
std::uint64_t workingMemory(const Work& work, const Info& info) {
    // Clamped, as a bare cast would wrap: 4294967297 bytes would be estimated as 1.
    const auto length = static_cast<uint32_t>(std::min<std::uint64_t>(info.inputSize, UINT32_MAX));
    // -v may crunch once more at the best table into a second image.
    const std::uint64_t images = work.options.verbosity >= 2 ? 2 : 1;
    // The table the crunch takes: the widths given (on one thread, as
    // ppCrunchBufferWidths crunches), a standard one, or any for auto; and
    // for -v the best one after it.
    const Settings& settings = settingsOf(work);
    const unsigned char* widths = nullptr;
    uint32_t threads = work.threads;
    if (settings.explicitWidths) {
        widths = settings.widths;
        threads = 1;
    } else if (settings.efficiency < fmt::kStandardTableCount) {
        widths = fmt::kStandardTables[settings.efficiency].widths;
    }
    std::uint64_t library = ppCrunchMemoryWidths(length, widths, settings.level, threads);
    // The two crunches run one after the other, so the larger need counts, while both images are
    // held at once. With needs of 10 and 12 MiB and a bound of 1 MiB the estimate is 12 + 2 * 1 =
    // 14 MiB.
    if (images == 2)
        library = std::max<std::uint64_t>(
            library, ppCrunchMemoryWidths(length, fmt::kStandardTables[PP_EFFICIENCY_BEST].widths,
                                          settings.level, 1));
    return library + images * ppCrunchBound(length);
}

std::string note(const Info& info, const std::string& output) {
    char text[240];
    int used = std::snprintf(
        text, sizeof text, "%" PRIu64 " -> %" PRIu64 " bytes, ratio %s, %s %u %u %u %u",
        info.inputSize, info.outputSize, cli::ratioText(info.outputSize, info.inputSize).c_str(),
        tableName(info.widths), info.widths[0], info.widths[1], info.widths[2], info.widths[3]);
    // snprintf returns the length it wanted, so the second part is added only when the first
    // fitted whole. 1100 bytes against 1000 at best reads +10.0%, 950 reads -5.0%.
    if (info.standardSize != 0 && used > 0 && static_cast<std::size_t>(used) < sizeof text) {
        const double change =
            (static_cast<double>(info.outputSize) / static_cast<double>(info.standardSize) - 1.0) *
            100.0;
        std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used),
                      " (best 9 10 12 13: %" PRIu64 " bytes, %+.1f%%)", info.standardSize, change);
    }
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

// Writes each width as it is read, so a false result can leave the first entries of widths
// changed.
bool parseWidths(const char* text, unsigned char widths[4]) {
    for (std::size_t k = 0; k < fmt::kWidthCount; ++k) {
        unsigned value = 0;
        const char* start = text;
        // Three digits at most keep value below 1000, so it cannot overflow. "016" is taken as 16,
        // while "0016" stops before its 6 and fails the separator test.
        while (*text >= '0' && *text <= '9' && text - start < 3) {
            value = value * 10 + static_cast<unsigned>(*text - '0');
            ++text;
        }
        if (text == start || value < PP_WIDTH_MIN || value > PP_WIDTH_MAX) return false;
        widths[k] = static_cast<unsigned char>(value);
        // A comma has to follow the first three widths and the end of the text the fourth:
        // "8,10,12" fails at k = 2 and "8,10,12,16," at k = 3.
        if (*text != (k + 1 < fmt::kWidthCount ? ',' : '\0')) return false;
        ++text;
    }
    return true;
}

const cli::Coder& crunchCoder() {
    return kCoder;
}

}  // namespace vormex::crunchcli

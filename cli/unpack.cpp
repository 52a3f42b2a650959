// Decoding goes through vormex::decodeImage, the library's entry that decrunches an
// image already in memory and says whether it was well formed, so damaged
// data is reported instead of written out.
#include "cli/unpack.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "cli/message.h"
#include "decrunch/decruncher.h"
#include "decrunch/format.h"
#include "decrunch/token_costs.h"
#include "files/paths.h"
#include "vormex/decrunch.h"

namespace vormex::cli {

namespace fmt = vormex::format;

const std::size_t kListTail = fmt::kTrailerLength;

namespace {

Outcome admit(const Work&, const unsigned char* head, std::size_t length, std::uint64_t& limit) {
    if (!fmt::hasMagic(head, length)) return {kFailNotCrunched, 0};
    limit = length < fmt::kStreamOffset ? length : longestImage(head + fmt::kWidthTableOffset);
    return {};
}

// NAME.SUF (-S, or .pp; in any case) gives NAME, any other name NAME.out.
std::string outputName(const Work& work, const std::string& component) {
    const std::string& suffix = work.options.suffix.empty() ? ".pp" : work.options.suffix;
    const std::size_t n = component.size();
    bool suffixed = n > suffix.size();
    for (std::size_t i = 0; suffixed && i < suffix.size(); ++i) {
        suffixed =
            vxpaths::lowerAscii(component[n - suffix.size() + i]) == vxpaths::lowerAscii(suffix[i]);
    }
    return suffixed ? component.substr(0, n - suffix.size()) : component + ".out";
}

Outcome inspect(const Work&, const Buffer& input, std::uint64_t inputSize, Info& info) {
    uint32_t decrunched = 0;
    if (ppGetUSize(input.data(), static_cast<uint32_t>(input.size), &decrunched) == 0) {
        return {kFailNotCrunched, 0};
    }
    if (input.size < fmt::kMinImageLength) return {kFailDamaged, 0};
    info.inputSize = inputSize;
    info.outputSize = decrunched;
    std::memcpy(info.widths, input.data() + fmt::kWidthTableOffset, fmt::kWidthCount);
    info.skipCount = input.data()[input.size - fmt::kSkipCountFromEnd];
    return {};
}

Outcome code(const Work&, const Buffer& input, Info& info, Buffer& output) {
    // The gate keeps every image far below this; the decoder takes 32 bits.
    if (input.size > UINT32_MAX) return {kFailTooLargeImage, 0};
    const auto size = static_cast<std::size_t>(info.outputSize);
    if (!output.reserve(std::max<std::size_t>(size, 1))) return {kFailNoMemory, 0};
    if (vormex::decodeImage(input.data(), output.data(), static_cast<uint32_t>(input.size),
                            static_cast<uint32_t>(size)) != 0) {
        return {kFailDamaged, 0};
    }
    output.size = size;
    return {};
}

std::uint64_t workingMemory(const Work&, const Info& info) {
    return info.outputSize;
}

std::string note(const Info& info, const std::string& output) {
    char sizes[64];
    std::snprintf(sizes, sizeof sizes, "%" PRIu64 " -> %" PRIu64 " bytes", info.inputSize,
                  info.outputSize);
    return sizes + (", " + (output.empty() ? std::string("standard output") : output));
}

constexpr Coder kCoder = {
    admit,
    kFailTooLargeImage,
    kFailNotCrunched,
    outputName,
    inspect,
    code,
    workingMemory,
    "crunched data not read from a terminal",
    "decrunched data not written to a terminal; -c writes it",
    false,
    "is a folder; -r decrunches what it holds",
    nullptr,
    note,
};

}  // namespace

// The decoder stops when the output is full, so bytes at the front of the
// stream that it never reaches, and skip bits, do not make a file unsound:
// no length is too long for the decoder itself. What no encoder needs is
// refused instead, from the file's length before it is read: a file longer
// than the most expensive stream for the largest output, 16,777,215 bytes,
// with the file's own widths.
//
// Every token, with the flag bit before it, costs at most c bits for the l
// bytes it produces (the match that follows a run without a flag costs
// less than counted; dearestStreamBits in decrunch/token_costs.h):
//   a literal run of r bytes: 1 + 2 * (floor((r - 1) / 3) + 1) + 8r bits,
//     at most 11 per byte (r = 1);
//   a match of 2, 3 or 4 bytes: 1 + 2 + width[k] bits;
//   a match of 5 or more: 1 + 2 + 1 + max(width[3], 7) bits and a 3-bit
//     group per 7 bytes beyond 5, at most (7 + max(width[3], 7)) / 5 per
//     byte (at 5 bytes).
// So n bytes take at most n times the dearest c / l, rounded up. To that
// come the skip bits (the count is one byte: at most 255 bits), up to 3
// bytes that pad the image to whole 4-byte words, and the fixed fields.
// With the standard widths the bound is 11 bits a byte: 23,068,718 bytes.
std::uint64_t longestImage(const unsigned char widths[4]) {
    constexpr std::uint64_t n = fmt::kMaxDecrunchedSize;
    const std::uint64_t streamBits = dearestStreamBits(widths, n);
    constexpr std::uint64_t kSkipBits = 255;
    constexpr std::uint64_t kWordPadding = 3;
    return fmt::kMinImageLength + (streamBits + kSkipBits + 7) / 8 + kWordPadding;
}

const Coder& decrunchCoder() {
    return kCoder;
}

const char* standardTableName(const unsigned char widths[4]) {
    return fmt::standardTableName(widths);
}

std::string listHeading(bool verbose) {
    return verbose ? "  decrunched    crunched  ratio  widths       skip  table         name\n"
                   : "  decrunched    crunched  ratio  widths       skip  name\n";
}

std::string listLine(const std::string& name, const Info& info, bool verbose) {
    char widths[24];
    std::snprintf(widths, sizeof widths, "%u %u %u %u", info.widths[0], info.widths[1],
                  info.widths[2], info.widths[3]);
    char line[160];
    std::snprintf(line, sizeof line, "%12" PRIu64 "%12" PRIu64 "  %s  %-15s %3u  ", info.outputSize,
                  info.inputSize, ratioText(info.inputSize, info.outputSize).c_str(), widths,
                  info.skipCount);
    std::string text = line;
    if (verbose) {
        const char* table = standardTableName(info.widths);
        std::snprintf(line, sizeof line, "%-12s  ", table != nullptr ? table : "not standard");
        text += line;
    }
    return text + name + "\n";
}

std::string listTotals(const Info& totals, unsigned files, bool verbose) {
    char line[160];
    std::snprintf(line, sizeof line, "%12" PRIu64 "%12" PRIu64 "  %s  %-15s %3s  %s%u files\n",
                  totals.outputSize, totals.inputSize,
                  ratioText(totals.inputSize, totals.outputSize).c_str(), "", "",
                  verbose ? "              " : "", files);
    return line;
}

}  // namespace vormex::cli

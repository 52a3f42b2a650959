/*
 * Builds byte samples from a seed and runs one of two decoders on an image to see what it wrote
 * and whether it stayed in bounds. The generators draw from an Rng passed by reference, so a
 * sample depends on the number and order of draws as well as on the seed; an extra draw changes
 * the bytes after it. The append helpers take the total length to reach, not a number of bytes to
 * add, which lets makeData chain them on one vector.
 */
#include "tests/decrunch/samples.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "decrunch/decruncher.h"
#include "tests/support/reference_decoder.h"

namespace vxtest {

// The state only steps by an odd constant, modulo 2^64, so it takes every 64-bit value before
// repeating and a seed of 0 works as well as another. The mixing is done on the copy z.
uint64_t nextRandom(Rng& rng) {
    uint64_t z = (rng.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint32_t randomBelow(Rng& rng, uint32_t bound) {
    return static_cast<uint32_t>(nextRandom(rng) % bound);
}

const char* dataKindName(DataKind kind) {
    switch (kind) {
        case DataKind::kZeros:
            return "zeros";
        case DataKind::kRandom:
            return "random";
        case DataKind::kText:
            return "text";
        case DataKind::kRecords:
            return "records";
        case DataKind::kRepeats:
            return "repeats";
        case DataKind::kMixed:
            return "mixed";
    }
    // Reached only for a value outside the enum. With no default case, a compiler that checks
    // switches can point out a kind that has no name yet.
    return "?";
}

namespace {

// The order and number of words are part of the data: changing either changes the text made from a
// given seed.
constexpr std::string_view kWords[] = {
    "the",    "file",   "crunched", "data",  "of",        "a",      "and",   "bytes",
    "window", "packer", "archive",  "entry", "size",      "offset", "match", "literal",
    "run",    "stream", "table",    "width", "commander", "plugin", "load",  "extract",
    "test",   "is",     "to",       "in",    "one",       "with",   "from",  "decrunch",
};

// Each draw gives eight bytes, lowest first, by shifting, so byte order does not depend on the
// machine. From empty to size 10 takes two draws, the second giving two bytes.
void appendRandom(std::vector<uint8_t>& out, std::size_t size, Rng& rng) {
    while (out.size() < size) {
        uint64_t v = nextRandom(rng);
        for (int i = 0; i < 8 && out.size() < size; ++i, v >>= 8)
            out.push_back(static_cast<uint8_t>(v));
    }
}

void appendText(std::vector<uint8_t>& out, std::size_t size, Rng& rng) {
    unsigned column = 0;
    while (out.size() < size) {
        const std::string_view word = kWords[randomBelow(rng, std::size(kWords))];
        for (char c : word) out.push_back(static_cast<uint8_t>(c));
        column += static_cast<unsigned>(word.size()) + 1;
        // The limit, 60 to 74, is drawn anew after each word: column 61 breaks the line only on a
        // draw of 0, column 75 always.
        if (column > 60 + randomBelow(rng, 15)) {
            out.push_back('\n');
            column = 0;
        } else {
            out.push_back(randomBelow(rng, 12) == 0 ? ',' : ' ');
        }
    }
    // The last word may run past the target, so it is cut here; makeData relies on the exact
    // length.
    out.resize(size);
}

void appendRecords(std::vector<uint8_t>& out, std::size_t size, Rng& rng) {
    // The counter restarts at 0 in each call and is stored lowest byte first: 258 becomes 2, 1, 0,
    // 0.
    for (uint32_t index = 0; out.size() < size; ++index) {
        uint8_t record[24] = {'R', 'E', 'C', ':'};
        for (int i = 0; i < 4; ++i) record[4 + i] = static_cast<uint8_t>(index >> (8 * i));
        record[8] = static_cast<uint8_t>(randomBelow(rng, 4));
        record[9] = static_cast<uint8_t>(nextRandom(rng));
        std::memcpy(record + 12, "name-", 5);
        record[17] = static_cast<uint8_t>('a' + randomBelow(rng, 26));
        record[23] = '\n';
        out.insert(out.end(), record, record + sizeof record);
    }
    out.resize(size);
}

void appendRepeats(std::vector<uint8_t>& out, std::size_t size, Rng& rng) {
    while (out.size() < size) {
        // The inner draw picks the range first: about half the periods are 1 to 4, the rest 1 to
        // 300. A length below the period, say 50 of 300, leaves a stretch that never repeats.
        const uint32_t period = 1 + randomBelow(rng, randomBelow(rng, 2) ? 4 : 300);
        const uint32_t length = 1 + randomBelow(rng, 2000);
        std::vector<uint8_t> pattern;
        appendRandom(pattern, period, rng);
        for (uint32_t i = 0; i < length && out.size() < size; ++i)
            out.push_back(pattern[i % period]);
    }
}

}  // namespace

// The length must be above 0 unless size is 0, because it is the divisor below.
std::vector<uint8_t> makePeriod(std::size_t size, std::size_t length, uint64_t seed) {
    const std::vector<uint8_t> unit = makeData(DataKind::kRandom, length, seed);
    std::vector<uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = unit[i % length];
    return out;
}

std::vector<uint8_t> makePaddedRecords(std::size_t size, std::size_t recordLength, uint64_t seed) {
    Rng rng{seed};
    std::vector<uint8_t> out;
    while (out.size() < size) {
        // At most 127, so recordLength must be at least that or the unsigned subtraction below
        // wraps.
        const uint32_t used = 8 + randomBelow(rng, 120);
        for (uint32_t k = 0; k < used; ++k) out.push_back(static_cast<uint8_t>(nextRandom(rng)));
        out.insert(out.end(), recordLength - used, uint8_t{0});
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> makeCopies(std::size_t size, uint32_t letters, uint64_t seed) {
    Rng rng{seed};
    std::vector<uint8_t> out;
    while (out.size() < size) {
        // The first byte is always a letter, as there is nothing to copy yet.
        if (!out.empty() && randomBelow(rng, 4) == 0) {
            const std::size_t distance = 1 + randomBelow(rng, static_cast<uint32_t>(out.size()));
            // Mostly short copies, some longer than a few length groups.
            const std::size_t length = 2 + randomBelow(rng, randomBelow(rng, 8) == 0 ? 150 : 30);
            // The source moves along as out grows, so a copy may overlap itself: "ab" with
            // distance 2 and length 5 becomes "abababa".
            for (std::size_t k = 0; k < length && out.size() < size; ++k)
                out.push_back(out[out.size() - distance]);
        } else {
            out.push_back(static_cast<uint8_t>('a' + randomBelow(rng, letters)));
        }
    }
    return out;
}

std::vector<uint8_t> makeData(DataKind kind, std::size_t size, uint64_t seed) {
    Rng rng{seed};
    std::vector<uint8_t> out;
    out.reserve(size);
    switch (kind) {
        case DataKind::kZeros:
            // The value is the seed's low byte, so the bytes are zero only for seeds such as 0 or
            // 256.
            out.assign(size, static_cast<uint8_t>(seed));
            break;
        case DataKind::kRandom:
            appendRandom(out, size, rng);
            break;
        case DataKind::kText:
            appendText(out, size, rng);
            break;
        case DataKind::kRecords:
            appendRecords(out, size, rng);
            break;
        case DataKind::kRepeats:
            appendRepeats(out, size, rng);
            break;
        case DataKind::kMixed:
            while (out.size() < size) {
                // An end position at least one byte ahead, so the loop advances, and capped at
                // size: 4000 bytes of 6000 with a draw of 2999 would give 7000 and ends at 6000.
                const std::size_t end = std::min(size, out.size() + 1 + randomBelow(rng, 5000));
                switch (randomBelow(rng, 4)) {
                    case 0:
                        appendRandom(out, end, rng);
                        break;
                    case 1:
                        appendText(out, end, rng);
                        break;
                    case 2:
                        appendRecords(out, end, rng);
                        break;
                    default:
                        appendRepeats(out, end, rng);
                        break;
                }
            }
            break;
    }
    return out;
}

const char* decoderName(Decoder decoder) {
    return decoder == Decoder::kFast ? "fast" : "reference";
}

Decoded decodeGuarded(Decoder decoder, const std::vector<uint8_t>& image, uint32_t decrunchedSize,
                      uint8_t fill) {
    constexpr std::size_t kCanaryBytes = 64;
    constexpr uint8_t kCanary = 0xC3;
    // For a decrunchedSize of 100 the area has 228 bytes, with the destination at 64 to 163.
    std::vector<uint8_t> area(kCanaryBytes + decrunchedSize + kCanaryBytes, kCanary);
    uint8_t* destination = area.data() + kCanaryBytes;
    std::fill(destination, destination + decrunchedSize, fill);
    const auto length = static_cast<uint32_t>(image.size());
    Decoded result;
    result.status =
        decoder == Decoder::kFast
            ? vormex::decodeImage(image.data(), destination, length, decrunchedSize)
            : pptest::referenceDecode(image.data(), destination, length, decrunchedSize);
    // Copied whatever the status, so a failed decode shows its partial output, and bytes the
    // decoder left alone still hold fill.
    result.bytes.assign(destination, destination + decrunchedSize);
    const auto isCanary = [](uint8_t b) { return b == kCanary; };
    result.canariesIntact = std::all_of(area.begin(), area.begin() + kCanaryBytes, isCanary) &&
                            std::all_of(area.end() - kCanaryBytes, area.end(), isCanary);
    return result;
}

}  // namespace vxtest

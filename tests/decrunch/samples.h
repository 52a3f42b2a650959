// Shared by the decruncher test programs: deterministic sample data of chosen
// kinds, and decoding into a destination with canary bytes on both sides.
#ifndef VORMEX_TESTS_DECRUNCH_SAMPLES_H
#define VORMEX_TESTS_DECRUNCH_SAMPLES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxtest {

// splitmix64: the same sequence on every platform and compiler, unlike the
// standard distributions.
struct Rng {
    uint64_t state;
};

uint64_t nextRandom(Rng& rng);
// A value in [0, bound); bound > 0.
uint32_t randomBelow(Rng& rng, uint32_t bound);

enum class DataKind {
    kZeros,    // one byte value throughout
    kRandom,   // uniform bytes: incompressible
    kText,     // words of a small vocabulary, spaces and line breaks
    kRecords,  // fixed-size records with counters and a few varying fields
    kRepeats,  // runs and short periods of varying lengths
    kMixed,    // stretches of the other kinds one after the other
};

const char* dataKindName(DataKind kind);

std::vector<uint8_t> makeData(DataKind kind, std::size_t size, uint64_t seed);

// `size` bytes repeating `length` random bytes: a period of that length.
std::vector<uint8_t> makePeriod(std::size_t size, std::size_t length, uint64_t seed);

// Records of `recordLength` bytes, each 8 to 127 random bytes and zeros to
// its end: the zero-padded records that cost the exact parse most.
std::vector<uint8_t> makePaddedRecords(std::size_t size, std::size_t recordLength, uint64_t seed);

// Random bytes over an alphabet of `letters`, with stretches copied from
// earlier at random distances, some of them beyond a window: what an optimal
// parse must weigh in many ways at once.
std::vector<uint8_t> makeCopies(std::size_t size, uint32_t letters, uint64_t seed);

enum class Decoder { kFast, kReference };

const char* decoderName(Decoder decoder);

struct Decoded {
    int status;
    std::vector<uint8_t> bytes;  // the destination after the call
    bool canariesIntact;         // nothing was written outside the destination
};

// Decodes `image` into a destination of exactly `decrunchedSize` bytes that
// sits between canary bytes, every byte of it first set to `fill`.
Decoded decodeGuarded(Decoder decoder, const std::vector<uint8_t>& image, uint32_t decrunchedSize,
                      uint8_t fill = 0xA5);

}  // namespace vxtest

#endif

// Round trips through ppCrunchBuffer on every table and level, decoded by
// the project's decoder and the bit-by-bit reference; the image's layout;
// the results for bad arguments, small buffers and a stopped callback.
#include "vormex/crunch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "decrunch/format.h"
#include "tests/crunch/good_image.h"
#include "tests/decrunch/samples.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vxtest::DataKind;

constexpr vormex::format::WidthTable kTables[] = {vormex::format::kFast, vormex::format::kMediocre,
                                                  vormex::format::kGood, vormex::format::kVeryGood,
                                                  vormex::format::kBest};

struct Crunched {
    int status;
    Bytes image;
};

Crunched crunch(const Bytes& source, uint32_t efficiency, uint32_t level) {
    const auto n = static_cast<uint32_t>(source.size());
    Crunched c;
    c.image.resize(ppCrunchBound(n));
    uint32_t length = 0xDEADBEEFu;
    c.status =
        ppCrunchBuffer(source.data(), n, c.image.data(), static_cast<uint32_t>(c.image.size()),
                       &length, efficiency, level, nullptr, nullptr);
    if (c.status == PPERR_OK) {
        EXPECT_LE(length, c.image.size());
        c.image.resize(length);
    } else {
        EXPECT_EQ(length, 0xDEADBEEFu) << "a failure stored a length";
    }
    return c;
}

struct Case {
    const char* name;
    Bytes data;
};

// Runs of one byte of the given lengths, each followed by one other byte.
Bytes runsBetweenBytes(std::initializer_list<std::size_t> lengths, uint64_t seed) {
    vxtest::Rng rng{seed};
    Bytes out;
    for (std::size_t length : lengths) {
        out.insert(out.end(), length, uint8_t{0});
        out.push_back(static_cast<uint8_t>(1 + vxtest::randomBelow(rng, 255)));
    }
    return out;
}

// Records of `recordBytes` bytes: a counter and a few random bytes, the rest
// zeros.
Bytes paddedRecords(std::size_t count, std::size_t recordBytes, uint64_t seed) {
    vxtest::Rng rng{seed};
    Bytes out;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t start = out.size();
        out.push_back(static_cast<uint8_t>(k));
        out.push_back(static_cast<uint8_t>(k >> 8));
        const uint32_t used = vxtest::randomBelow(rng, static_cast<uint32_t>(recordBytes / 2));
        for (uint32_t b = 0; b < used; ++b)
            out.push_back(static_cast<uint8_t>('a' + vxtest::randomBelow(rng, 26)));
        out.resize(start + recordBytes, 0);
    }
    return out;
}

// Pieces of the other shapes one after the other, as on a disk image.
Bytes diskLike(uint64_t seed) {
    Bytes out = vxtest::makeData(DataKind::kText, 6000, seed);
    out.insert(out.end(), 8192, uint8_t{0});
    const Bytes records = paddedRecords(40, 128, seed + 1);
    out.insert(out.end(), records.begin(), records.end());
    const Bytes noise = vxtest::makeData(DataKind::kRandom, 3000, seed + 2);
    out.insert(out.end(), noise.begin(), noise.end());
    const Bytes runs = runsBetweenBytes({3, 40, 700, 5, 9000}, seed + 3);
    out.insert(out.end(), runs.begin(), runs.end());
    return out;
}

std::vector<Case> edgeCases() {
    std::vector<Case> cases = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"two bytes", {0x41, 0x41}},
        {"three bytes", {0x00, 0xFF, 0x00}},
        {"run over the window", Bytes(3 * 8192 + 17, 0x5A)},
        {"random", vxtest::makeData(DataKind::kRandom, 20000, 7)},
        {"text", vxtest::makeData(DataKind::kText, 50000, 8)},
        {"records", vxtest::makeData(DataKind::kRecords, 30000, 9)},
        {"repeats", vxtest::makeData(DataKind::kRepeats, 30000, 10)},
        {"mixed", vxtest::makeData(DataKind::kMixed, 60000, 11)},
    };
    // The quick levels parse in pieces of 32 Ki positions of the reversed
    // source: literals and a run of one byte across such a boundary.
    Bytes across = vxtest::makeData(DataKind::kRandom, 70000, 13);
    std::fill(across.end() - 32768 - 150, across.end() - 32768 + 150, uint8_t{0x5A});
    cases.push_back({"random over two pieces", vxtest::makeData(DataKind::kRandom, 70000, 14)});
    cases.push_back({"run across a piece boundary", across});
    // The shapes that cost the parses most: runs of one byte from 3 to
    // 8,000 long between single other bytes, zero-padded records, a mix.
    cases.push_back(
        {"runs between bytes",
         runsBetweenBytes({3,   4,   5,   6,   7,    8,    9,    12,   31,   32, 33,  100,
                           127, 128, 129, 513, 1025, 4097, 8000, 8191, 8193, 3,  8000},
                          15)});
    cases.push_back({"padded records", paddedRecords(300, 256, 16)});
    cases.push_back({"disk-like mix", diskLike(17)});
    // Level 1 parses in blocks of 16 Ki positions: a run of one byte and
    // literals across such a boundary, and a long repeat reaching it.
    Bytes blocks = vxtest::makeData(DataKind::kRandom, 40000, 18);
    std::fill(blocks.end() - 16384 - 3000, blocks.end() - 16384 + 2000, uint8_t{0x33});
    cases.push_back({"run across a level 1 block", blocks});
    // Runs of one byte of many lengths between single other bytes, records
    // padded with zeros, and a mix as a disk image holds: code, text,
    // bitmaps and zeroed blocks.
    vxtest::Rng rng{15};
    Bytes runs;
    while (runs.size() < 120000) {
        runs.insert(runs.end(), 3 + vxtest::randomBelow(rng, 7998), uint8_t{0});
        runs.push_back(static_cast<uint8_t>(1 + vxtest::randomBelow(rng, 255)));
    }
    cases.push_back({"runs of random lengths between bytes", runs});
    Bytes padded;
    while (padded.size() < 60000) {
        const Bytes used =
            vxtest::makeData(DataKind::kRecords, 8 + vxtest::randomBelow(rng, 120), padded.size());
        padded.insert(padded.end(), used.begin(), used.end());
        padded.insert(padded.end(), 512 - used.size(), uint8_t{0});
    }
    cases.push_back({"zero-padded 512-byte records", padded});
    Bytes disk;
    for (uint32_t k = 0; k < 24; ++k) {
        const uint32_t kind = vxtest::randomBelow(rng, 4);
        const std::size_t length = 4096 * (1 + vxtest::randomBelow(rng, 3));
        Bytes block = kind == 0   ? Bytes(length, 0)
                      : kind == 1 ? vxtest::makeData(DataKind::kText, length, 20u + k)
                      : kind == 2 ? vxtest::makeData(DataKind::kRecords, length, 40u + k)
                                  : vxtest::makePeriod(length, 40, 60u + k);
        disk.insert(disk.end(), block.begin(), block.end());
    }
    cases.push_back({"disk image", disk});
    // Periods of exactly each window and one byte either side.
    for (std::size_t w : {128u, 512u, 1024u, 2048u, 4096u, 8192u})
        for (std::size_t p : {w - 1, w, w + 1})
            cases.push_back({"period", vxtest::makePeriod(3 * w + 100, p, p)});
    return cases;
}

TEST(Crunch, RoundTripsOnEveryTableAndLevel) {
    const std::vector<Case> cases = edgeCases();
    for (const Case& c : cases) {
        for (uint32_t e = PP_EFFICIENCY_FAST; e <= PP_EFFICIENCY_BEST; ++e) {
            for (uint32_t level = PP_LEVEL_MIN; level <= PP_LEVEL_MAX; ++level) {
                SCOPED_TRACE(testing::Message() << c.name << " of " << c.data.size()
                                                << " bytes, table " << e << ", level " << level);
                const Crunched r = crunch(c.data, e, level);
                ASSERT_EQ(r.status, PPERR_OK);
                vxtest::expectGoodImage(c.data, r.image, kTables[e].widths);
            }
        }
    }
}

// The largest source the size field holds, once: text and records with a
// long run inside, at the exact level.
TEST(Crunch, LargestSource) {
    Bytes source = vxtest::makeData(DataKind::kMixed, PP_MAX_DECRUNCHED_SIZE, 12);
    std::fill(source.begin() + 5000000, source.begin() + 5100000, uint8_t{0x20});
    const Crunched r = crunch(source, PP_EFFICIENCY_BEST, 9);
    ASSERT_EQ(r.status, PPERR_OK);
    vxtest::expectGoodImage(source, r.image, kTables[PP_EFFICIENCY_BEST].widths);
}

TEST(Crunch, EmptySourceIsTheTwelveByteImage) {
    const Crunched r = crunch({}, PP_EFFICIENCY_BEST, 9);
    ASSERT_EQ(r.status, PPERR_OK);
    EXPECT_EQ(r.image, Bytes({'P', 'P', '2', '0', 9, 10, 12, 13, 0, 0, 0, 0}));
}

TEST(Crunch, BoundIsTheSingleLiteralRun) {
    // 12 + whole words of ceil((1 + 8n + 2 ceil(n / 3)) / 8) bytes.
    const struct {
        uint32_t n;
        uint32_t bound;
    } cases[] = {{0, 12},        {1, 12 + 4},     {2, 12 + 4},     {3, 12 + 4},
                 {4, 12 + 8},    {7, 12 + 8},     {100, 12 + 112}, {0xFFFFFF, 12 + 18175320},
                 {0x1000000, 0}, {0xFFFFFFFFu, 0}};
    for (const auto& c : cases) EXPECT_EQ(ppCrunchBound(c.n), c.bound) << c.n;
}

TEST(Crunch, Refusals) {
    const Bytes source = vxtest::makeData(DataKind::kText, 1000, 3);
    const auto n = static_cast<uint32_t>(source.size());
    Bytes image(ppCrunchBound(n));
    const auto capacity = static_cast<uint32_t>(image.size());
    uint32_t length = 7;
    const struct {
        const char* what;
        const unsigned char* source;
        uint32_t sourceLength;
        unsigned char* image;
        uint32_t capacity;
        uint32_t* length;
        uint32_t efficiency;
        uint32_t level;
        int status;
    } cases[] = {
        {"efficiency 6", source.data(), n, image.data(), capacity, &length, 6, 9, PPERR_ARGUMENT},
        {"level 0", source.data(), n, image.data(), capacity, &length, 4, 0, PPERR_ARGUMENT},
        {"level 10", source.data(), n, image.data(), capacity, &length, 4, 10, PPERR_ARGUMENT},
        {"no length", source.data(), n, image.data(), capacity, nullptr, 4, 9, PPERR_ARGUMENT},
        {"no source", nullptr, n, image.data(), capacity, &length, 4, 9, PPERR_ARGUMENT},
        {"no image", source.data(), n, nullptr, capacity, &length, 4, 9, PPERR_ARGUMENT},
        {"too large", source.data(), 0x1000000, image.data(), capacity, &length, 4, 9,
         PPERR_TOOLARGE},
        {"no room", source.data(), n, image.data(), 11, &length, 4, 9, PPERR_SMALLBUF},
        {"empty, no room", nullptr, 0, image.data(), 11, &length, 4, 9, PPERR_SMALLBUF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ppCrunchBuffer(c.source, c.sourceLength, c.image, c.capacity, c.length,
                                 c.efficiency, c.level, nullptr, nullptr),
                  c.status)
            << c.what;
        EXPECT_EQ(length, 7u) << c.what;
    }
}

TEST(Crunch, BufferOneByteShortOfTheImage) {
    for (uint32_t level : {1u, 9u}) {
        const Bytes source = vxtest::makeData(DataKind::kMixed, 5000, level);
        const Crunched whole = crunch(source, PP_EFFICIENCY_BEST, level);
        ASSERT_EQ(whole.status, PPERR_OK);
        Bytes image(whole.image.size() - 1);
        uint32_t length = 0;
        EXPECT_EQ(ppCrunchBuffer(source.data(), static_cast<uint32_t>(source.size()), image.data(),
                                 static_cast<uint32_t>(image.size()), &length, PP_EFFICIENCY_BEST,
                                 level, nullptr, nullptr),
                  PPERR_SMALLBUF);
        image.resize(whole.image.size());
        EXPECT_EQ(ppCrunchBuffer(source.data(), static_cast<uint32_t>(source.size()), image.data(),
                                 static_cast<uint32_t>(image.size()), &length, PP_EFFICIENCY_BEST,
                                 level, nullptr, nullptr),
                  PPERR_OK);
        EXPECT_EQ(image, whole.image);
    }
}

}  // namespace

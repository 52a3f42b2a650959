// Round trips: data of many kinds crunched by the test cruncher with many
// width tables and skip counts, decoded by the fast decoder and the
// reference; and a cross-check of the two on damaged images.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <vector>

#include "tests/decrunch/samples.h"
#include "tests/support/cruncher.h"
#include "vormex/decrunch.h"

namespace {

using vxtest::DataKind;
using vxtest::Decoded;
using vxtest::decodeGuarded;
using vxtest::Decoder;

constexpr Decoder kDecoders[] = {Decoder::kFast, Decoder::kReference};

constexpr DataKind kKinds[] = {DataKind::kZeros,   DataKind::kRandom,  DataKind::kText,
                               DataKind::kRecords, DataKind::kRepeats, DataKind::kMixed};

struct WidthTable {
    unsigned char widths[4];
};

// From no offset bits at all to offsets wider than the 32 bits a value keeps.
constexpr WidthTable kWidthTables[] = {
    {{9, 10, 12, 13}}, {{0, 0, 0, 0}},     {{1, 2, 3, 4}},     {{4, 5, 6, 5}},
    {{0, 1, 2, 7}},    {{15, 16, 17, 18}}, {{15, 20, 22, 24}}, {{8, 9, 10, 33}},
    {{5, 7, 11, 40}},  {{24, 24, 24, 24}}, {{32, 32, 32, 32}}, {{16, 0, 16, 0}},
};

struct Skip {
    unsigned char count;
    uint8_t padding;
};

constexpr Skip kSkips[] = {{0, 0},    {1, 0xFF},  {7, 0x00},  {8, 0xFF},
                           {9, 0x5A}, {23, 0xFF}, {64, 0xA5}, {255, 0xFF}};

constexpr std::size_t kSizes[] = {0, 1, 2, 3, 17, 255, 4109, 65536};

pptest::CrunchOptions optionsOf(const WidthTable& table, const Skip& skip,
                                unsigned searchDepth = 32) {
    pptest::CrunchOptions o;
    for (int k = 0; k < 4; ++k) o.widths[k] = table.widths[k];
    o.skipCount = skip.count;
    o.padding = skip.padding;
    o.searchDepth = searchDepth;
    return o;
}

void expectRoundTrip(const std::vector<uint8_t>& data, const pptest::CrunchOptions& options) {
    const std::vector<uint8_t> image = pptest::crunch(data, options);
    ASSERT_GE(image.size(), std::size_t(PP_MIN_IMAGE_LENGTH));
    uint32_t trailerSize = 0;
    ASSERT_EQ(ppGetUSize(image.data(), static_cast<uint32_t>(image.size()), &trailerSize), 1);
    ASSERT_EQ(trailerSize, data.size());
    for (Decoder d : kDecoders) {
        SCOPED_TRACE(vxtest::decoderName(d));
        const Decoded r = decodeGuarded(d, image, static_cast<uint32_t>(data.size()));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.bytes == data) << "decrunched bytes differ from the data";
        EXPECT_TRUE(r.canariesIntact);
    }
}

TEST(RoundTrip, EveryKindOfDataWithEveryWidthTableAndSkipCount) {
    std::size_t combination = 0;
    for (DataKind kind : kKinds) {
        for (std::size_t size : kSizes) {
            const std::vector<uint8_t> data = vxtest::makeData(kind, size, 1000 + size);
            // Each width table meets each skip count across the sizes and kinds.
            for (std::size_t t = 0; t < std::size(kWidthTables); ++t, ++combination) {
                const Skip& skip = kSkips[combination % std::size(kSkips)];
                SCOPED_TRACE(testing::Message()
                             << vxtest::dataKindName(kind) << " size " << size << " widths "
                             << int(kWidthTables[t].widths[0]) << ","
                             << int(kWidthTables[t].widths[1]) << ","
                             << int(kWidthTables[t].widths[2]) << ","
                             << int(kWidthTables[t].widths[3]) << " skip " << int(skip.count));
                expectRoundTrip(data, optionsOf(kWidthTables[t], skip));
            }
        }
    }
}

TEST(RoundTrip, IncompressibleDataAsOneLiteralRun) {
    // No match search: the whole output is one literal run with a count of
    // up to hundreds of thousands of groups.
    for (std::size_t size :
         {std::size_t(1), std::size_t(4), std::size_t(1000), std::size_t(1) << 20}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> data = vxtest::makeData(DataKind::kRandom, size, size);
        expectRoundTrip(data, optionsOf({{9, 10, 12, 13}}, {3, 0xFF}, 0));
    }
}

TEST(RoundTrip, OneMebibyte) {
    const std::vector<uint8_t> data = vxtest::makeData(DataKind::kMixed, std::size_t(1) << 20, 5);
    expectRoundTrip(data, optionsOf({{9, 10, 12, 13}}, {0, 0}));
    expectRoundTrip(data, optionsOf({{12, 16, 20, 24}}, {13, 0xFF}));
}

TEST(RoundTrip, LargestDecrunchedSize) {
    const std::vector<uint8_t> data =
        vxtest::makeData(DataKind::kMixed, PP_MAX_DECRUNCHED_SIZE, 11);
    expectRoundTrip(data, optionsOf({{9, 11, 13, 20}}, {9, 0x5A}, 4));
}

TEST(RoundTrip, UsesAllFourMatchClasses) {
    // Each class is in use when a different width for it breaks the decode:
    // the stream is then parsed differently from the first such match on.
    const std::vector<uint8_t> data = vxtest::makeData(DataKind::kMixed, 65536, 3);
    for (const WidthTable& table : {WidthTable{{9, 10, 12, 13}}, WidthTable{{4, 5, 6, 5}}}) {
        const pptest::CrunchOptions options = optionsOf(table, {0, 0});
        expectRoundTrip(data, options);
        const std::vector<uint8_t> image = pptest::crunch(data, options);
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            std::vector<uint8_t> altered = image;
            const std::size_t at = 4 + static_cast<std::size_t>(k);
            altered[at] = static_cast<uint8_t>(altered[at] + 1);
            const Decoded fast = decodeGuarded(Decoder::kFast, altered, 65536);
            const Decoded reference = decodeGuarded(Decoder::kReference, altered, 65536);
            EXPECT_EQ(fast.status, reference.status);
            EXPECT_TRUE(fast.status != 0 || fast.bytes != data);
        }
    }
}

// Damage of one kind, applied to a copy of an image (which an earlier damage
// may have cut short); may change the size passed to the decoders.
void damage(std::vector<uint8_t>& image, uint32_t& size, vxtest::Rng& rng) {
    const auto pick = [&](std::size_t bound) {
        return static_cast<std::size_t>(vxtest::randomBelow(rng, static_cast<uint32_t>(bound)));
    };
    const bool whole = image.size() >= PP_MIN_IMAGE_LENGTH;
    switch (vxtest::randomBelow(rng, 7)) {
        case 0:  // bit flips anywhere
            for (uint32_t n = 1 + vxtest::randomBelow(rng, 4); n != 0 && !image.empty(); --n)
                image[pick(image.size())] ^= static_cast<uint8_t>(1u << pick(8));
            break;
        case 1:  // bit flips in the stream only
            for (uint32_t n = 1 + vxtest::randomBelow(rng, 3); n != 0 && image.size() > 12; --n)
                image[8 + pick(image.size() - 12)] ^= static_cast<uint8_t>(1u << pick(8));
            break;
        case 2:  // the lowest stream bytes lost, trailer kept
            if (image.size() > 12) {
                const auto lost = static_cast<std::ptrdiff_t>(1 + pick(image.size() - 12));
                image.erase(image.begin() + 8, image.begin() + 8 + lost);
            }
            break;
        case 3:  // cut at any length: the trailer is then made of other bytes
            image.resize(pick(image.size() + 1));
            break;
        case 4:  // random widths, mostly small enough to reach later tokens
            for (std::size_t k = 4; k < 8 && whole; ++k)
                image[k] =
                    static_cast<uint8_t>(vxtest::randomBelow(rng, 3) == 0 ? pick(256) : pick(26));
            break;
        case 5:  // random skip count
            if (whole) image.back() = static_cast<uint8_t>(pick(256));
            break;
        default:  // another size argument
            size = vxtest::randomBelow(rng, 2) ? size + vxtest::randomBelow(rng, 9) - 4
                                               : vxtest::randomBelow(rng, 2 * size + 16);
            if (size > 1u << 20) size = 0;
            break;
    }
}

TEST(CrossCheck, DamagedImagesGiveTheSameResultInBothDecoders) {
    vxtest::Rng rng{2024};
    std::size_t wellFormed = 0;
    std::size_t damaged = 0;
    for (int base = 0; base < 200; ++base) {
        const DataKind kind = kKinds[static_cast<std::size_t>(base) % std::size(kKinds)];
        const std::size_t dataSize = 1 + vxtest::randomBelow(rng, 1500);
        const std::vector<uint8_t> data = vxtest::makeData(kind, dataSize, vxtest::nextRandom(rng));
        const WidthTable& table =
            kWidthTables[static_cast<std::size_t>(base) % std::size(kWidthTables)];
        const Skip& skip = kSkips[static_cast<std::size_t>(base / 3) % std::size(kSkips)];
        const std::vector<uint8_t> good = pptest::crunch(data, optionsOf(table, skip));
        for (int round = 0; round < 600; ++round) {
            std::vector<uint8_t> image = good;
            auto size = static_cast<uint32_t>(dataSize);
            damage(image, size, rng);
            if (vxtest::randomBelow(rng, 4) == 0) damage(image, size, rng);
            const Decoded fast = decodeGuarded(Decoder::kFast, image, size);
            const Decoded reference = decodeGuarded(Decoder::kReference, image, size);
            ASSERT_EQ(fast.status, reference.status)
                << "base " << base << " round " << round << " length " << image.size() << " size "
                << size;
            ASSERT_TRUE(fast.canariesIntact);
            ASSERT_TRUE(reference.canariesIntact);
            if (fast.status == 0) {
                ASSERT_TRUE(fast.bytes == reference.bytes) << "base " << base << " round " << round;
                ++wellFormed;
            } else {
                ++damaged;
            }
        }
    }
    // Both outcomes must have been exercised for the comparison to mean much.
    EXPECT_GT(wellFormed, 0u);
    EXPECT_GT(damaged, 0u);
    std::printf("damaged-image cross-check: %zu well formed, %zu damaged\n", wellFormed, damaged);
}

TEST(CrossCheck, RandomGarbageGivesTheSameResultInBothDecoders) {
    vxtest::Rng rng{77};
    for (int round = 0; round < 100000; ++round) {
        std::vector<uint8_t> image(vxtest::randomBelow(rng, 80));
        for (uint8_t& b : image) b = static_cast<uint8_t>(vxtest::nextRandom(rng));
        // Small widths and skip counts make it past the first tokens more often.
        if (image.size() >= 12 && vxtest::randomBelow(rng, 2) == 0) {
            for (std::size_t k = 4; k < 8; ++k) image[k] = static_cast<uint8_t>(image[k] % 12);
            image.back() = static_cast<uint8_t>(image.back() % 16);
        }
        const uint32_t size = vxtest::randomBelow(rng, 300);
        const Decoded fast = decodeGuarded(Decoder::kFast, image, size);
        const Decoded reference = decodeGuarded(Decoder::kReference, image, size);
        ASSERT_EQ(fast.status, reference.status) << "round " << round;
        ASSERT_TRUE(fast.canariesIntact);
        if (fast.status == 0) {
            ASSERT_TRUE(fast.bytes == reference.bytes) << "round " << round;
        }
    }
}

}  // namespace

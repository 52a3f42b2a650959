// Tables beyond the five: round trips with any widths at every level,
// decoded by both decoders; level 9 against the exhaustive search (whose own
// handling of such tables is checked on hand-counted streams); the bound;
// the refusals of widths out of range; and the table chosen for each file
// against a plain coordinate search and against the long widths a period
// needs, the same on any threads; the search's sample cut from the model of
// the whole source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crunch/cruncher.h"
#include "crunch/table_model.h"
#include "crunch/table_search.h"
#include "decrunch/format.h"
#include "tests/crunch/good_image.h"
#include "tests/decrunch/samples.h"
#include "tests/support/optimal_reference.h"
#include "vormex/crunch.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vormex::format::WidthTable;
using vxtest::DataKind;

// Widths 1 and 16, falling, equal, mixed, and long widths below the 7-bit
// offset (where the wide offset is the narrower).
constexpr WidthTable kTables[] = {
    {{1, 1, 1, 1}},    {{16, 16, 16, 16}}, {{13, 11, 9, 1}}, {{12, 12, 12, 12}},
    {{8, 13, 11, 16}}, {{1, 16, 1, 16}},   {{16, 1, 16, 1}}, {{4, 8, 13, 16}},
    {{7, 7, 7, 7}},    {{6, 6, 6, 6}},     {{3, 5, 2, 4}},   {{15, 14, 16, 8}},
};

struct Crunched {
    int status;
    Bytes image;
    uint64_t bits;
};

Crunched crunchWith(const Bytes& source, const WidthTable& table, uint32_t level) {
    const auto n = static_cast<uint32_t>(source.size());
    Crunched c = {0, Bytes(ppCrunchBound(n)), 0};
    uint32_t length = 0;
    c.status = vormex::crunchWithTable(source.data(), n, c.image.data(),
                                       static_cast<uint32_t>(c.image.size()), &length, table, level,
                                       nullptr, nullptr, &c.bits);
    if (c.status == PPERR_OK) c.image.resize(length);
    return c;
}

// A block repeated at `distance`: a match there and nowhere nearer.
// Level 9 with table `t` writes exactly the bits of the exhaustive search.
void expectExhaustive(const Bytes& source, const WidthTable& t) {
    SCOPED_TRACE(testing::Message() << "table " << int{t.widths[0]} << " " << int{t.widths[1]}
                                    << " " << int{t.widths[2]} << " " << int{t.widths[3]});
    const Crunched r = crunchWith(source, t, 9);
    ASSERT_EQ(r.status, PPERR_OK);
    EXPECT_EQ(r.bits, pptest::optimalStreamBits(source.data(), source.size(), t.widths));
}

Bytes repeatAt(std::size_t distance, std::size_t length, uint64_t seed) {
    Bytes out = vxtest::makeData(DataKind::kRandom, distance + length, seed);
    for (std::size_t k = 0; k < length; ++k) out[distance + k] = out[k];
    return out;
}

TEST(Tables, RoundTripsWithAnyTableAtEveryLevel) {
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {
        {"text", vxtest::makeData(DataKind::kText, 40000, 1)},
        {"records", vxtest::makeData(DataKind::kRecords, 30000, 2)},
        {"repeats", vxtest::makeData(DataKind::kRepeats, 30000, 3)},
        {"mixed, past the widest window", vxtest::makeData(DataKind::kMixed, 150000, 4)},
        {"random", vxtest::makeData(DataKind::kRandom, 5000, 5)},
        {"a run", Bytes(70000, 0x5A)},
        {"a repeat at 65535", repeatAt(65535, 300, 6)},
        {"a repeat at 65536", repeatAt(65536, 300, 7)},
        {"a repeat at 65537", repeatAt(65537, 300, 8)},
        {"two bytes", {1, 1}},
    };
    for (const Case& c : cases) {
        for (const WidthTable& t : kTables) {
            for (uint32_t level = PP_LEVEL_MIN; level <= PP_LEVEL_MAX; ++level) {
                SCOPED_TRACE(testing::Message() << c.name << ", table " << int{t.widths[0]} << " "
                                                << int{t.widths[1]} << " " << int{t.widths[2]}
                                                << " " << int{t.widths[3]} << ", level " << level);
                const Crunched r = crunchWith(c.data, t, level);
                ASSERT_EQ(r.status, PPERR_OK);
                vxtest::expectGoodImage(c.data, r.image, t.widths);
            }
        }
    }
}

// A width-16 class reaches 2^16 bytes back at the exact levels (8 and 9):
// the repeat there is taken, the one a byte further is not. The other
// levels' finders keep 0xFFFF as the mark of no match and reach one byte
// less (windows.h).
TEST(Tables, WidthSixteenReachesTheFarthestDistance) {
    const WidthTable wide = {{16, 16, 16, 16}};
    const struct {
        uint32_t level;
        std::size_t farthest;
    } cases[] = {{9, 65536}, {8, 65536}, {5, 65535}, {1, 65535}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level);
        const Crunched inside = crunchWith(repeatAt(c.farthest, 2000, 9), wide, c.level);
        const Crunched outside = crunchWith(repeatAt(c.farthest + 1, 2000, 9), wide, c.level);
        ASSERT_EQ(inside.status, PPERR_OK);
        ASSERT_EQ(outside.status, PPERR_OK);
        EXPECT_LT(inside.bits + 8 * 1900, outside.bits);
    }
}

// The exhaustive search on streams counted by hand, so that its handling of
// tables beyond the five is checked against something other than itself.
TEST(Tables, ExhaustiveSearchCountsHandMadeStreams) {
    const Bytes abab = {'a', 'b', 'a', 'b'};
    const Bytes twice = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'a', 'b', 'c', 'd', 'e', 'f', 'g'};
    const struct {
        const Bytes* data;
        WidthTable table;
        uint64_t bits;
    } cases[] = {
        // A run of 2 (flag, one group, 16 bits), then length 2 at distance 2
        // without a flag: 19 + 2 + w0; four literals cost 1 + 4 + 32 = 37.
        {&abab, {{1, 9, 9, 9}}, 22},
        {&abab, {{2, 1, 1, 1}}, 23},
        {&abab, {{16, 16, 16, 16}}, 37},
        // A run of 7 (1 + 6 + 56 = 63), then length 7 at distance 7: choice
        // bit, offset, one length group: 2 + 1 + 3 + 3 with a 3-bit wide
        // offset, 2 + 1 + 7 + 3 with the 7-bit one.
        {&twice, {{1, 1, 1, 3}}, 72},
        {&twice, {{1, 1, 1, 16}}, 76},
        {&twice, {{1, 1, 1, 2}}, 76},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.data->size() << " bytes, widths "
                                        << int{c.table.widths[0]} << " " << int{c.table.widths[3]});
        EXPECT_EQ(pptest::optimalStreamBits(c.data->data(), c.data->size(), c.table.widths),
                  c.bits);
        const Crunched r = crunchWith(*c.data, c.table, 9);
        ASSERT_EQ(r.status, PPERR_OK);
        EXPECT_EQ(r.bits, c.bits);
    }
}

TEST(Tables, LevelNineEqualsTheExhaustiveSearch) {
    const struct {
        uint32_t letters;
        std::size_t size;
    } shapes[] = {{1, 60}, {2, 300}, {3, 250}, {4, 400}, {16, 300}, {200, 300}};
    uint64_t seed = 40;
    for (const auto& shape : shapes) {
        for (int round = 0; round < 3; ++round, ++seed) {
            const Bytes source = vxtest::makeCopies(shape.size, shape.letters, seed);
            SCOPED_TRACE(testing::Message() << shape.letters << " letters, seed " << seed);
            for (const WidthTable& t : kTables)
                ASSERT_NO_FATAL_FAILURE(expectExhaustive(source, t));
        }
    }
}

// Distances at each window's edge, for widths the five never have.
TEST(Tables, WindowEdgesEqualTheExhaustiveSearch) {
    for (unsigned width : {1u, 2u, 3u, 5u, 6u, 7u, 8u, 11u}) {
        for (std::size_t extra : {0u, 1u}) {
            const std::size_t distance = (std::size_t{1} << width) + extra;
            const Bytes source = repeatAt(distance, 12, distance * 7 + width);
            const auto w = static_cast<unsigned char>(width);
            SCOPED_TRACE(testing::Message() << "width " << width << ", distance " << distance);
            for (const WidthTable& t : {WidthTable{{w, w, w, w}}, WidthTable{{w, 1, 1, 1}},
                                        WidthTable{{1, 1, w, 1}}, WidthTable{{16, 1, 1, w}}})
                ASSERT_NO_FATAL_FAILURE(expectExhaustive(source, t));
        }
    }
}

// The bound is one literal run of the whole source, whatever the table: no
// table makes noise larger than it.
TEST(Tables, BoundHoldsForEveryTable) {
    for (std::size_t size : {1u, 2u, 3u, 100u, 5000u}) {
        const Bytes noise = vxtest::makeData(DataKind::kRandom, size, size);
        for (const WidthTable& t : kTables) {
            for (uint32_t level : {1u, 4u, 9u}) {
                Bytes image(ppCrunchBound(static_cast<uint32_t>(size)));
                uint32_t length = 0;
                ASSERT_EQ(ppCrunchBufferWidths(noise.data(), static_cast<uint32_t>(size),
                                               image.data(), static_cast<uint32_t>(image.size()),
                                               &length, t.widths, level, nullptr, nullptr),
                          PPERR_OK);
                EXPECT_LE(length, image.size());
            }
        }
    }
}

TEST(Tables, WidthsOutOfRangeAreRefused) {
    const Bytes source = vxtest::makeData(DataKind::kText, 1000, 3);
    Bytes image(ppCrunchBound(1000));
    const unsigned char bad[][4] = {
        {0, 10, 12, 13}, {9, 10, 12, 17}, {9, 0, 12, 13}, {9, 10, 255, 13}, {16, 16, 16, 17}};
    for (const auto& widths : bad) {
        uint32_t length = 7;
        EXPECT_EQ(ppCrunchBufferWidths(source.data(), 1000, image.data(),
                                       static_cast<uint32_t>(image.size()), &length, widths, 9,
                                       nullptr, nullptr),
                  PPERR_ARGUMENT);
        EXPECT_EQ(length, 7u);
    }
    uint32_t length = 7;
    EXPECT_EQ(
        ppCrunchBufferWidths(source.data(), 1000, image.data(), static_cast<uint32_t>(image.size()),
                             &length, nullptr, 10, nullptr, nullptr),
        PPERR_ARGUMENT);
    EXPECT_EQ(ppCrunchBufferWidths(source.data(), 1000, image.data(), 11, &length, nullptr, 9,
                                   nullptr, nullptr),
              PPERR_SMALLBUF);
    EXPECT_EQ(length, 7u);
}

// A sample cut from the model of the whole source: inside a block each
// record is the whole's, save that no class reaches past the block's end
// (the estimate's path search reads no further).
TEST(Model, SampleOfTheWholeEndsAtItsBlocks) {
    using vormex::kModelNone;
    for (const Bytes& source :
         {vxtest::makeCopies(48000, 4, 41), vxtest::makeData(DataKind::kText, 30000, 42)}) {
        const auto n = static_cast<uint32_t>(source.size());
        const Bytes reversed(source.rbegin(), source.rend());
        vormex::SampleBlocks whole = {};
        whole.count = 1;
        whole.length = n;
        vormex::ProgressState progress = vormex::makeProgress(nullptr, nullptr);
        bool aborted = true;
        vormex::TableModel model;
        ASSERT_TRUE(vormex::buildModel(model, reversed.data(), n, whole, 1, progress, aborted));
        EXPECT_FALSE(aborted);
        vormex::SampleBlocks blocks = {};
        blocks.count = 3;
        blocks.length = 1000;
        for (uint32_t b = 0; b < blocks.count; ++b) blocks.start[b] = 5000 + 9000 * b;
        vormex::TableModel sample;
        ASSERT_TRUE(vormex::sampleOfWhole(sample, model, blocks));
        ASSERT_EQ(sample.size, blocks.count * blocks.length);
        uint32_t cut = 0;
        for (uint32_t b = 0; b < blocks.count; ++b) {
            for (uint32_t p = 0; p < blocks.length; ++p) {
                const vormex::ModelRecord& r = sample.records[b * blocks.length + p];
                const vormex::ModelRecord& w = model.records[blocks.start[b] + p];
                const uint32_t left = blocks.length - p;
                SCOPED_TRACE(testing::Message() << n << " bytes, block " << b << " at " << p);
                EXPECT_EQ(r.width2, left < 2 ? kModelNone : w.width2);
                EXPECT_EQ(r.width3, left < 3 ? kModelNone : w.width3);
                EXPECT_EQ(r.width4, left < 4 ? kModelNone : w.width4);
                for (unsigned k = 0; k < vormex::kModelWidths; ++k) {
                    const uint32_t longest = w.longest[k] <= left ? w.longest[k]
                                             : left < vormex::format::kShortestLongMatch ? 0
                                                                                         : left;
                    EXPECT_EQ(r.longest[k], longest) << "width " << k + 1;
                    if (w.longest[k] > left) ++cut;
                }
            }
        }
        EXPECT_GT(cut, 0u) << "no match of the whole reaches past a block";
    }
}

// The level-9 image's length for a table.
uint32_t level9Length(const Bytes& source, const WidthTable& t) {
    const Crunched r = crunchWith(source, t, 9);
    EXPECT_EQ(r.status, PPERR_OK);
    return static_cast<uint32_t>(r.image.size());
}

struct Choice {
    Bytes image;
    WidthTable table;
};

Choice choose(const Bytes& source, uint32_t level) {
    const auto n = static_cast<uint32_t>(source.size());
    Choice c = {Bytes(ppCrunchBound(n)), {}};
    uint32_t length = 0;
    EXPECT_EQ(
        ppCrunchBuffer(source.data(), n, c.image.data(), static_cast<uint32_t>(c.image.size()),
                       &length, PP_EFFICIENCY_AUTO, level, nullptr, nullptr),
        PPERR_OK);
    c.image.resize(length);
    if (length >= PP_MIN_IMAGE_LENGTH) std::memcpy(c.table.widths, c.image.data() + 4, 4);
    return c;
}

std::vector<Bytes> choiceSources() {
    return {vxtest::makeData(DataKind::kText, 30000, 21),
            vxtest::makeData(DataKind::kRecords, 40000, 22),
            vxtest::makeData(DataKind::kMixed, 50000, 23),
            vxtest::makeData(DataKind::kRepeats, 20000, 24),
            vxtest::makeData(DataKind::kRandom, 3000, 25),
            vxtest::makeCopies(20000, 4, 26),
            vxtest::makeCopies(8000, 200, 27)};
}

// The image chosen is sound and never larger than any of the five tables'
// at the same level; through both entry points.
TEST(Choice, NeverLargerThanAStandardTable) {
    for (const Bytes& source : choiceSources()) {
        for (uint32_t level : {1u, 3u, 6u, 8u, 9u}) {
            SCOPED_TRACE(testing::Message() << source.size() << " bytes, level " << level);
            const Choice c = choose(source, level);
            vxtest::expectGoodImage(source, c.image, c.table.widths);
            for (uint32_t e = PP_EFFICIENCY_FAST; e <= PP_EFFICIENCY_BEST; ++e) {
                const Crunched s = crunchWith(source, vormex::format::kStandardTables[e], level);
                ASSERT_EQ(s.status, PPERR_OK);
                EXPECT_LE(c.image.size(), s.image.size()) << "table " << e;
            }
            Bytes image(ppCrunchBound(static_cast<uint32_t>(source.size())));
            uint32_t length = 0;
            ASSERT_EQ(ppCrunchBufferWidths(source.data(), static_cast<uint32_t>(source.size()),
                                           image.data(), static_cast<uint32_t>(image.size()),
                                           &length, nullptr, level, nullptr, nullptr),
                      PPERR_OK);
            image.resize(length);
            EXPECT_EQ(image, c.image);
        }
    }
}

// Against a plain search: no table one width step from the one chosen gives
// a level-9 image smaller by more than 0.5%, and a full coordinate search at
// level 9 (every width 1 to 16 in turn until nothing moves) finds none
// smaller by more than that either.
TEST(Choice, WithinHalfAPercentOfTheCoordinateSearch) {
    for (const Bytes& source : choiceSources()) {
        const Choice c = choose(source, 9);
        const double chosen = static_cast<double>(c.image.size());
        SCOPED_TRACE(testing::Message()
                     << source.size() << " bytes, chose " << int{c.table.widths[0]} << " "
                     << int{c.table.widths[1]} << " " << int{c.table.widths[2]} << " "
                     << int{c.table.widths[3]});
        for (std::size_t k = 0; k < 4; ++k) {
            for (const int step : {-1, 1}) {
                WidthTable t = c.table;
                const int w = t.widths[k] + step;
                if (w < PP_WIDTH_MIN || w > PP_WIDTH_MAX) continue;
                t.widths[k] = static_cast<unsigned char>(w);
                EXPECT_GE(level9Length(source, t), chosen * 0.995) << "width " << k << " " << w;
            }
        }
        WidthTable best = vormex::format::kBest;
        uint32_t bestLength = level9Length(source, best);
        for (bool moved = true; moved;) {
            moved = false;
            for (std::size_t k = 0; k < 4; ++k) {
                for (unsigned w = PP_WIDTH_MIN; w <= PP_WIDTH_MAX; ++w) {
                    WidthTable t = best;
                    t.widths[k] = static_cast<unsigned char>(w);
                    const uint32_t length = level9Length(source, t);
                    if (length < bestLength) {
                        best = t;
                        bestLength = length;
                        moved = true;
                    }
                }
            }
        }
        EXPECT_GE(bestLength, chosen * 0.995)
            << "the search found " << int{best.widths[0]} << " " << int{best.widths[1]} << " "
            << int{best.widths[2]} << " " << int{best.widths[3]};
    }
}

// Random bytes repeated at `period`: every match lies a whole number of
// periods back, so only a long width that reaches the period gains.
Bytes periodic(std::size_t period, std::size_t size, uint64_t seed) {
    const Bytes block = vxtest::makeData(DataKind::kRandom, period, seed);
    Bytes out(size);
    for (std::size_t k = 0; k < size; ++k) out[k] = block[k % period];
    return out;
}

// Periods of 8193 bytes and more need a long width of 14 to 16, and the
// widths on the way there gain nothing. The choice is within 0.5% of the
// best of every long width 9 to 16 with the best table's other widths, at
// the same level.
TEST(Choice, FindsTheLongWidthAPeriodNeeds) {
    for (const std::size_t period : {8193u, 12000u, 16000u}) {
        const Bytes source = periodic(period, std::size_t{384} << 10, period);
        for (const uint32_t level : {3u, 9u}) {
            const Choice c = choose(source, level);
            SCOPED_TRACE(testing::Message()
                         << "period " << period << ", level " << level << ", chose "
                         << int{c.table.widths[0]} << " " << int{c.table.widths[1]} << " "
                         << int{c.table.widths[2]} << " " << int{c.table.widths[3]});
            vxtest::expectGoodImage(source, c.image, c.table.widths);
            std::size_t best = SIZE_MAX;
            unsigned bestWidth = 0;
            for (unsigned w = 9; w <= PP_WIDTH_MAX; ++w) {
                WidthTable t = vormex::format::kBest;
                t.widths[3] = static_cast<unsigned char>(w);
                const Crunched r = crunchWith(source, t, level);
                ASSERT_EQ(r.status, PPERR_OK);
                if (r.image.size() < best) {
                    best = r.image.size();
                    bestWidth = w;
                }
            }
            EXPECT_LE(static_cast<double>(c.image.size()), static_cast<double>(best) * 1.005)
                << "long width " << bestWidth << " gives " << best;
        }
    }
}

// The search shares its sample's blocks among the crunch's threads, and
// the crunch may take fewer of them for a wide table: the image is the same
// on any threads.
TEST(Choice, SameImageOnAnyThreads) {
    auto chosenOn = [](const Bytes& source, uint32_t threads) {
        const auto n = static_cast<uint32_t>(source.size());
        Bytes image(ppCrunchBound(n));
        uint32_t length = 0;
        vormex::CrunchOptions options;
        options.threads = threads;
        EXPECT_EQ(vormex::crunchBuffer(source.data(), n, image.data(),
                                       static_cast<uint32_t>(image.size()), &length,
                                       PP_EFFICIENCY_AUTO, 9, nullptr, nullptr, options),
                  PPERR_OK);
        image.resize(length);
        return image;
    };
    for (const std::size_t size : {std::size_t{256} << 10, std::size_t{3} << 19}) {
        const Bytes source = vxtest::makeData(DataKind::kMixed, size, 32);
        const Bytes alone = chosenOn(source, 1);
        ASSERT_GE(alone.size(), std::size_t{PP_MIN_IMAGE_LENGTH});
        unsigned char widths[4];
        std::memcpy(widths, alone.data() + 4, 4);
        vxtest::expectGoodImage(source, alone, widths);
        for (const uint32_t threads : {3u, 8u})
            EXPECT_EQ(chosenOn(source, threads), alone)
                << size << " bytes, " << threads << " threads";
    }
}

// The progress of a choice: counts never fall, the last is the source's
// length, and a stop at any call is PPERR_ABORTED.
struct Calls {
    std::vector<uint32_t> counts;
    std::size_t stopAt;
};

int VORMEX_API record(void* context, uint32_t done) {
    Calls& calls = *static_cast<Calls*>(context);
    calls.counts.push_back(done);
    return calls.counts.size() == calls.stopAt ? 0 : 1;
}

TEST(Choice, ProgressRisesAndStops) {
    const Bytes source = vxtest::makeData(DataKind::kMixed, 3u << 20, 31);
    const auto n = static_cast<uint32_t>(source.size());
    Bytes image(ppCrunchBound(n));
    uint32_t length = 0;
    Calls all = {{}, 0};
    ASSERT_EQ(
        ppCrunchBufferWidths(source.data(), n, image.data(), static_cast<uint32_t>(image.size()),
                             &length, nullptr, 9, record, &all),
        PPERR_OK);
    ASSERT_GE(all.counts.size(), 4u);
    EXPECT_TRUE(std::is_sorted(all.counts.begin(), all.counts.end()));
    EXPECT_EQ(all.counts.back(), n);
    for (std::size_t k = 1; k < all.counts.size(); ++k)
        EXPECT_LE(all.counts[k] - all.counts[k - 1], uint32_t{1} << 20);
    for (std::size_t stop : {std::size_t{1}, all.counts.size() / 2, all.counts.size()}) {
        Calls some = {{}, stop};
        length = 7;
        EXPECT_EQ(ppCrunchBufferWidths(source.data(), n, image.data(),
                                       static_cast<uint32_t>(image.size()), &length, nullptr, 9,
                                       record, &some),
                  PPERR_ABORTED)
            << "stopped at call " << stop;
        EXPECT_EQ(length, 7u);
    }
}

}  // namespace

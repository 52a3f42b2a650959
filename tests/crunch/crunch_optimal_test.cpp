// Level 9 against the definition: for random inputs of a few hundred bytes
// over several alphabets (so that matches of every class exist), the
// stream's bit count equals the exhaustive search's optimum for every table.
// Also: no level writes fewer bits than the optimum, and the image holds
// exactly the stream's bytes padded to whole words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "crunch/cruncher.h"
#include "decrunch/format.h"
#include "tests/decrunch/samples.h"
#include "tests/support/optimal_reference.h"
#include "vormex/crunch.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr vormex::format::WidthTable kTables[] = {vormex::format::kFast, vormex::format::kMediocre,
                                                  vormex::format::kGood, vormex::format::kVeryGood,
                                                  vormex::format::kBest};

struct Result {
    int status;
    uint32_t imageLength;
    uint64_t bits;
};

Result crunchBits(const Bytes& source, uint32_t efficiency, uint32_t level) {
    Bytes image(ppCrunchBound(static_cast<uint32_t>(source.size())));
    Result r = {0, 0, 0};
    r.status = vormex::crunchBuffer(source.data(), static_cast<uint32_t>(source.size()),
                                    image.data(), static_cast<uint32_t>(image.size()),
                                    &r.imageLength, efficiency, level, nullptr, nullptr, &r.bits);
    return r;
}

TEST(Optimal, LevelNineEqualsTheExhaustiveSearch) {
    const struct {
        uint32_t letters;
        std::size_t size;
    } shapes[] = {{1, 40}, {1, 300}, {2, 300}, {3, 200}, {4, 400}, {16, 300}, {200, 300}};
    uint64_t seed = 1;
    for (const auto& shape : shapes) {
        for (int round = 0; round < 6; ++round, ++seed) {
            const Bytes source = vxtest::makeCopies(
                shape.size - static_cast<std::size_t>(round) * 5, shape.letters, seed);
            for (uint32_t e = PP_EFFICIENCY_FAST; e <= PP_EFFICIENCY_BEST; ++e) {
                SCOPED_TRACE(testing::Message() << shape.letters << " letters, " << source.size()
                                                << " bytes, seed " << seed << ", table " << e);
                const uint64_t optimum =
                    pptest::optimalStreamBits(source.data(), source.size(), kTables[e].widths);
                const Result r = crunchBits(source, e, 9);
                ASSERT_EQ(r.status, PPERR_OK);
                EXPECT_EQ(r.bits, optimum);
                EXPECT_EQ(r.imageLength, PP_MIN_IMAGE_LENGTH + (r.bits + 31) / 32 * 4);
                for (uint32_t level = PP_LEVEL_MIN; level < PP_LEVEL_MAX; ++level) {
                    const Result other = crunchBits(source, e, level);
                    ASSERT_EQ(other.status, PPERR_OK);
                    EXPECT_GE(other.bits, optimum) << "level " << level;
                }
            }
        }
    }
}

// Long copies from a few distances with a byte changed now and then: long
// matches that end at a changed byte, then go on one byte shorter at the
// next position while nearer, shorter ones come and go.
TEST(Optimal, MendedCopiesEqualTheExhaustiveSearch) {
    uint64_t seed = 100;
    for (std::size_t size : {300u, 400u, 500u}) {
        for (int round = 0; round < 4; ++round, ++seed) {
            vxtest::Rng rng{seed};
            Bytes source;
            for (int k = 0; k < 40; ++k)
                source.push_back(static_cast<uint8_t>('a' + vxtest::randomBelow(rng, 4)));
            const std::size_t distances[] = {7, 40, 130, 260};
            while (source.size() < size) {
                const std::size_t distance =
                    std::min(source.size(), distances[vxtest::randomBelow(rng, 4)]);
                const uint32_t length = 20 + vxtest::randomBelow(rng, 80);
                for (uint32_t k = 0; k < length && source.size() < size; ++k) {
                    if (vxtest::randomBelow(rng, 16) == 0)
                        source.push_back(static_cast<uint8_t>('a' + vxtest::randomBelow(rng, 4)));
                    else
                        source.push_back(source[source.size() - distance]);
                }
            }
            for (uint32_t e = PP_EFFICIENCY_FAST; e <= PP_EFFICIENCY_BEST; ++e) {
                SCOPED_TRACE(testing::Message()
                             << size << " bytes, seed " << seed << ", table " << e);
                const Result r = crunchBits(source, e, 9);
                ASSERT_EQ(r.status, PPERR_OK);
                EXPECT_EQ(r.bits, pptest::optimalStreamBits(source.data(), source.size(),
                                                            kTables[e].widths));
            }
        }
    }
}

// Distances just inside and just outside each window: a block repeated at
// exactly the window's size and one byte further.
TEST(Optimal, WindowEdgesEqualTheExhaustiveSearch) {
    for (uint32_t e = PP_EFFICIENCY_FAST; e <= PP_EFFICIENCY_BEST; ++e) {
        for (unsigned width : {7u, 9u, 10u, 11u, 12u, 13u}) {
            for (std::size_t extra : {0u, 1u}) {
                const std::size_t distance = (std::size_t{1} << width) + extra;
                vxtest::Rng rng{distance * 31 + e};
                Bytes source(distance + 12);
                for (uint8_t& b : source) b = static_cast<uint8_t>(vxtest::nextRandom(rng));
                for (std::size_t k = 0; k < 12; ++k) source[distance + k] = source[k];
                SCOPED_TRACE(testing::Message() << "table " << e << ", distance " << distance);
                const Result r = crunchBits(source, e, 9);
                ASSERT_EQ(r.status, PPERR_OK);
                EXPECT_EQ(r.bits, pptest::optimalStreamBits(source.data(), source.size(),
                                                            kTables[e].widths));
            }
        }
    }
}

// A block whose one copy lies 2^16 back, the farthest a 16-bit offset field
// reaches, or one byte nearer or farther, with 16 bits for the class that
// can take it: level 9 takes the match from 2^16 as the optimum does, on one
// thread and across segments.
TEST(Optimal, FarthestOffsetEqualsTheExhaustiveSearch) {
    const struct {
        vormex::format::WidthTable table;
        std::size_t block;
    } cases[] = {
        {{{9, 10, 12, 16}}, 40}, {{{16, 10, 12, 9}}, 2},   {{{9, 16, 12, 9}}, 3},
        {{{9, 10, 16, 9}}, 4},   {{{16, 16, 16, 16}}, 12}, {{{8, 10, 14, 16}}, 300},
    };
    for (const auto& c : cases) {
        for (std::size_t distance : {65535u, 65536u, 65537u}) {
            vxtest::Rng rng{distance + c.block};
            Bytes source(distance + c.block + 20);
            for (uint8_t& b : source) b = static_cast<uint8_t>(vxtest::nextRandom(rng));
            for (std::size_t k = 0; k < c.block; ++k) source[10 + distance + k] = source[10 + k];
            const uint64_t optimum =
                pptest::optimalStreamBits(source.data(), source.size(), c.table.widths);
            for (uint32_t threads : {1u, 4u}) {
                SCOPED_TRACE(testing::Message()
                             << "widths " << int{c.table.widths[0]} << "," << int{c.table.widths[1]}
                             << "," << int{c.table.widths[2]} << "," << int{c.table.widths[3]}
                             << ", block " << c.block << ", distance " << distance << ", "
                             << threads << " threads");
                Bytes image(ppCrunchBound(static_cast<uint32_t>(source.size())));
                uint32_t imageLength = 0;
                uint64_t bits = 0;
                vormex::CrunchOptions options;
                options.threads = threads;
                options.segment = threads == 1 ? 0 : 8192;
                options.streamBits = &bits;
                ASSERT_EQ(
                    vormex::crunchWithTable(source.data(), static_cast<uint32_t>(source.size()),
                                            image.data(), static_cast<uint32_t>(image.size()),
                                            &imageLength, c.table, 9, nullptr, nullptr, options),
                    PPERR_OK);
                EXPECT_EQ(bits, optimum);
            }
        }
    }
}

// The hash-table finder of levels 2 to 7 hashes eight bytes, so the last
// seven positions of the reversed source (the source's first seven bytes)
// are searched by a plain look back: a copy of them at the source's end
// must be found there, as the optimum takes it.
TEST(Optimal, QuickLevelsFindMatchesInTheLastPositions) {
    for (std::size_t copied : {3u, 5u, 7u}) {
        vxtest::Rng rng{copied};
        Bytes source(300);
        for (uint8_t& b : source) b = static_cast<uint8_t>(vxtest::nextRandom(rng));
        source.insert(source.end(), source.begin(), source.begin() + static_cast<long>(copied));
        const uint64_t optimum = pptest::optimalStreamBits(source.data(), source.size(),
                                                           kTables[PP_EFFICIENCY_BEST].widths);
        for (uint32_t level = 2; level <= 7; ++level) {
            SCOPED_TRACE(testing::Message() << copied << " bytes copied, level " << level);
            const Result r = crunchBits(source, PP_EFFICIENCY_BEST, level);
            ASSERT_EQ(r.status, PPERR_OK);
            EXPECT_EQ(r.bits, optimum);
        }
    }
}

// The shapes that cost most: runs of one byte of many lengths between single
// other bytes (the run positions are found outside the finder's tree),
// zero-padded records, and periods just under, at and over the short
// windows.
TEST(Optimal, CostlyShapesEqualTheExhaustiveSearch) {
    std::vector<std::pair<const char*, Bytes>> cases;
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        vxtest::Rng rng{seed};
        Bytes runs;
        while (runs.size() < 450) {
            const uint32_t length = 1 + vxtest::randomBelow(rng, seed % 2 == 0 ? 40 : 120);
            runs.insert(runs.end(), length, static_cast<uint8_t>(vxtest::randomBelow(rng, 2)));
            for (uint32_t k = vxtest::randomBelow(rng, 3); k-- > 0;)
                runs.push_back(static_cast<uint8_t>(2 + vxtest::randomBelow(rng, 3)));
        }
        runs.resize(450);
        cases.push_back({"runs between bytes", runs});
        Bytes records;
        while (records.size() < 400) {
            const uint32_t used = 4 + vxtest::randomBelow(rng, 20);
            for (uint32_t k = 0; k < used; ++k)
                records.push_back(static_cast<uint8_t>('a' + vxtest::randomBelow(rng, 6)));
            records.insert(records.end(), 48 - used, uint8_t{0});
        }
        cases.push_back({"zero-padded records", records});
    }
    for (std::size_t p : {std::size_t{127}, std::size_t{128}, std::size_t{129}, std::size_t{511},
                          std::size_t{512}, std::size_t{513}}) {
        vxtest::Rng rng{p};
        Bytes unit(p);
        for (uint8_t& b : unit) b = static_cast<uint8_t>('a' + vxtest::randomBelow(rng, 8));
        Bytes periodic(2 * p + 90);
        for (std::size_t i = 0; i < periodic.size(); ++i) periodic[i] = unit[i % p];
        cases.push_back({"period", periodic});
    }
    cases.push_back({"one run", Bytes(700, 0)});
    for (const auto& [name, source] : cases) {
        for (uint32_t e : {uint32_t{PP_EFFICIENCY_FAST}, uint32_t{PP_EFFICIENCY_BEST}}) {
            SCOPED_TRACE(testing::Message()
                         << name << " of " << source.size() << " bytes, table " << e);
            const uint64_t optimum =
                pptest::optimalStreamBits(source.data(), source.size(), kTables[e].widths);
            const Result r = crunchBits(source, e, 9);
            ASSERT_EQ(r.status, PPERR_OK);
            EXPECT_EQ(r.bits, optimum);
            for (uint32_t level = PP_LEVEL_MIN; level < PP_LEVEL_MAX; ++level)
                EXPECT_GE(crunchBits(source, e, level).bits, optimum) << "level " << level;
        }
    }
}

}  // namespace

// Level 9 on several threads: the image byte for byte the one of one thread,
// on varied corpora, with the segments forced small so that the check at
// their boundaries both passes and reruns segments (the count of reruns says
// which), with tables beyond the five (windows up to 2^16 bytes, long
// widths below the 7-bit offset), and through the exported function with its
// defaults.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "crunch/cruncher.h"
#include "crunch/levels.h"
#include "decrunch/format.h"
#include "tests/decrunch/samples.h"
#include "vormex/crunch.h"
#include "vormex/decrunch.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vxtest::DataKind;

// One finished run. `bits` and `reruns` are filled in by the cruncher itself through the pointers
// set in crunchWith, so the tests can look past the image at how it came about.
struct Crunched {
    int status;
    Bytes image;
    uint64_t bits;
    uint32_t reruns;
};

// Level 9 is fixed here; the callers vary the table, the thread count and the segment size. The
// options hold pointers into the local result, which stays in place until the call returns.
Crunched crunchWith(const Bytes& source, const vormex::format::WidthTable& table, uint32_t threads,
                    uint32_t segment) {
    // The image buffer gets the full bound for the source, so room is never what makes a run
    // differ from another. Both counters start at 0.
    Crunched r = {0, Bytes(ppCrunchBound(static_cast<uint32_t>(source.size()))), 0, 0};
    vormex::CrunchOptions options;
    options.threads = threads;
    options.segment = segment;
    options.streamBits = &r.bits;
    options.reruns = &r.reruns;
    uint32_t length = 0;
    r.status = vormex::crunchWithTable(source.data(), static_cast<uint32_t>(source.size()),
                                       r.image.data(), static_cast<uint32_t>(r.image.size()),
                                       &length, table, 9, nullptr, nullptr, options);
    // Trims the buffer to the stored length, so that comparing two images compares their lengths
    // too. A call that stores no length leaves an empty image.
    r.image.resize(length);
    return r;
}

// Runs of one byte of many lengths between single other bytes.
Bytes runs(std::size_t size, uint32_t longest, uint64_t seed) {
    // `longest` must be at least 3. For 60 the draw is below 58, thus 0 to 57, and the runs are 3
    // to 60 bytes long.
    vxtest::Rng rng{seed};
    Bytes out;
    while (out.size() < size) {
        out.insert(out.end(), 3 + vxtest::randomBelow(rng, longest - 2),
                   static_cast<uint8_t>(vxtest::randomBelow(rng, 2)));
        // The separator is 2 to 201 while the runs are made of 0 or 1, so it never lengthens a
        // run, and two runs of the same byte stay apart.
        out.push_back(static_cast<uint8_t>(2 + vxtest::randomBelow(rng, 200)));
    }
    // The loop ends at or past `size`; this cuts the excess, which may shorten the last run or
    // drop its separator.
    out.resize(size);
    return out;
}

struct Case {
    const char* name;
    Bytes data;
};

// Fixed seeds give the same data on each call. The periods 8193 and 8191 lie on either side of
// 8192, the farthest a 13-bit offset reaches, so in one the previous period is just out of reach
// of the best table and in the other just within.
std::vector<Case> corpora() {
    return {
        {"text", vxtest::makeData(DataKind::kText, 300000, 1)},
        {"records", vxtest::makeData(DataKind::kRecords, 200000, 2)},
        {"mixed", vxtest::makeData(DataKind::kMixed, 250000, 3)},
        {"random", vxtest::makeData(DataKind::kRandom, 100000, 4)},
        {"runs up to 8000", runs(300000, 8000, 5)},
        {"runs up to 60", runs(200000, 60, 6)},
        {"period over the window", vxtest::makePeriod(200000, 8193, 7)},
        {"period under the window", vxtest::makePeriod(200000, 8191, 8)},
        {"one run", Bytes(150000, 0)},
    };
}

TEST(CrunchThreads, SameImageAsOneThread) {
    // Summed over all the corpora and shapes, because a single corpus may well only pass or only
    // rerun.
    uint32_t rerunsSeen = 0;
    uint32_t passesSeen = 0;
    for (const Case& c : corpora()) {
        for (uint32_t e : {uint32_t{PP_EFFICIENCY_FAST}, uint32_t{PP_EFFICIENCY_BEST}}) {
            // The reference for all the shapes below: one thread and no forced segment size, which
            // must report no reruns.
            const Crunched one = crunchWith(c.data, vormex::format::kStandardTables[e], 1, 0);
            ASSERT_EQ(one.status, PPERR_OK) << c.name;
            EXPECT_EQ(one.reruns, 0u);
            // The small sizes give many boundaries to check: 300000 bytes in segments of 4096 have
            // 73. The shapes with segment 0 force no size, so only their images and bit counts are
            // compared.
            const struct {
                uint32_t threads;
                uint32_t segment;
            } shapes[] = {{2, 0},    {4, 0},    {0, 0},     {3, 20000},
                          {4, 9000}, {8, 4096}, {2, 50000}, {5, 12345}};
            for (const auto& shape : shapes) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", table " << e << ", " << shape.threads
                             << " threads, segments of " << shape.segment);
                const Crunched many = crunchWith(c.data, vormex::format::kStandardTables[e],
                                                 shape.threads, shape.segment);
                ASSERT_EQ(many.status, PPERR_OK);
                EXPECT_EQ(many.bits, one.bits);
                EXPECT_TRUE(many.image == one.image) << "the images differ";
                if (shape.segment != 0) {
                    // Boundaries lie between segments, hence the minus one: 300000 bytes in
                    // segments of 20000 make 15 segments and 299999 / 20000 = 14 boundaries. No
                    // corpus is empty, so the subtraction cannot wrap.
                    const uint32_t boundaries =
                        static_cast<uint32_t>((c.data.size() - 1) / shape.segment);
                    rerunsSeen += many.reruns;
                    // Each boundary counts either as a rerun or as a pass. The difference is
                    // unsigned, so it relies on at most one rerun per boundary.
                    passesSeen += boundaries - many.reruns;
                }
            }
        }
    }
    // Both ways through the check were taken.
    EXPECT_GT(rerunsSeen, 0u);
    // Without this pair of checks the test could succeed while one of the two ways was never run.
    EXPECT_GT(passesSeen, 0u);
}

// Segments start one widest window of the table before their first position:
// up to 2^16 bytes, and not always the long class's window.
TEST(CrunchThreads, SameImageAsOneThreadWithAnyTable) {
    // In the last two tables the fourth width is narrower than the first, 6 against 16 and 1
    // against 13, so a window taken from the fourth width alone would be too short.
    constexpr vormex::format::WidthTable kTables[] = {
        {{16, 16, 16, 16}}, {{1, 16, 1, 16}}, {{16, 1, 16, 6}}, {{13, 11, 9, 1}}};
    // A period of 40000 is out of reach of 13-bit offsets but within that of 16-bit ones, so its
    // matches need the wide windows.
    const Case cases[] = {
        {"text", vxtest::makeData(DataKind::kText, 300000, 11)},
        {"mixed", vxtest::makeData(DataKind::kMixed, 250000, 12)},
        {"runs up to 8000", runs(300000, 8000, 13)},
        {"period over 32 KiB", vxtest::makePeriod(300000, 40000, 14)},
    };
    for (const Case& c : cases) {
        for (const auto& table : kTables) {
            const Crunched one = crunchWith(c.data, table, 1, 0);
            ASSERT_EQ(one.status, PPERR_OK) << c.name;
            // Both forced sizes exceed the widest window of 65535 bytes and still split each
            // source: 300000 bytes have 4 boundaries at 70000 and 2 at 100000.
            for (const uint32_t segment : {0u, 70000u, 100000u}) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", table " << int{table.widths[0]} << " "
                             << int{table.widths[1]} << " " << int{table.widths[2]} << " "
                             << int{table.widths[3]} << ", segments of " << segment);
                const Crunched many = crunchWith(c.data, table, 4, segment);
                ASSERT_EQ(many.status, PPERR_OK);
                EXPECT_EQ(many.bits, one.bits);
                EXPECT_TRUE(many.image == one.image) << "the images differ";
            }
        }
    }
}

// Shapes whose segments join the true state, each with the tables whose
// windows reach their repeats.
struct NoRerunRow {
    Case c;
    std::vector<vormex::format::WidthTable> tables;
};

std::vector<NoRerunRow> noRerunRows() {
    using vormex::format::WidthTable;
    const WidthTable best = vormex::format::kStandardTables[PP_EFFICIENCY_BEST];
    const WidthTable widest = {{16, 16, 16, 16}};
    const std::vector<WidthTable> everyStandard(std::begin(vormex::format::kStandardTables),
                                                std::end(vormex::format::kStandardTables));
    std::vector<NoRerunRow> rows;
    // Field by field: GCC 12 at -O3 takes a braced temporary's vectors for
    // uninitialised.
    auto add = [&rows](const char* name, Bytes data, std::vector<WidthTable> tables) {
        NoRerunRow& row = rows.emplace_back();
        row.c.name = name;
        row.c.data = std::move(data);
        row.tables = std::move(tables);
    };
    add("period 4096", vxtest::makePeriod(700000, 4096, 31), {best, widest});
    add("period 8193", vxtest::makePeriod(700000, 8193, 32), {best, widest});
    add("period 40000", vxtest::makePeriod(700000, 40000, 33), {widest});
    add("one byte", Bytes(700000, 0x61), everyStandard);
    return rows;
}

// On periodic data whose period the table's long window reaches and on one
// byte repeated the best path is one long match across every boundary,
// which a segment's pass from a plain start meets from an origin of its
// own: its state differs from the true one in that origin's place alone,
// and no segment is parsed again.
TEST(CrunchThreads, PeriodsAndRunsNeedNoRerun) {
    for (const NoRerunRow& row : noRerunRows()) {
        for (const auto& table : row.tables) {
            const Crunched one = crunchWith(row.c.data, table, 1, 0);
            ASSERT_EQ(one.status, PPERR_OK) << row.c.name;
            for (const uint32_t segment : {0u, 100000u, 123457u}) {
                SCOPED_TRACE(testing::Message()
                             << row.c.name << ", table " << int{table.widths[0]} << " "
                             << int{table.widths[1]} << " " << int{table.widths[2]} << " "
                             << int{table.widths[3]} << ", segments of " << segment);
                const Crunched many = crunchWith(row.c.data, table, 4, segment);
                ASSERT_EQ(many.status, PPERR_OK);
                EXPECT_EQ(many.bits, one.bits);
                EXPECT_TRUE(many.image == one.image) << "the images differ";
                EXPECT_EQ(many.reruns, 0u);
            }
        }
    }
}

TEST(CrunchThreads, ExportedFunctionMatchesTheOneThreadCall) {
    const Bytes source = runs(600000, 3000, 9);
    const auto n = static_cast<uint32_t>(source.size());
    Bytes single(ppCrunchBound(n));
    uint32_t singleLength = 0;
    // The reference image comes from the function without a thread argument, at level 9.
    ASSERT_EQ(ppCrunchBuffer(source.data(), n, single.data(), static_cast<uint32_t>(single.size()),
                             &singleLength, PP_EFFICIENCY_BEST, 9, nullptr, nullptr),
              PPERR_OK);
    single.resize(singleLength);
    for (uint32_t threads : {1u, 2u, 4u, 8u, 0u}) {
        for (uint32_t level : {1u, 8u, 9u}) {
            Bytes image(ppCrunchBound(n));
            uint32_t length = 0;
            ASSERT_EQ(ppCrunchBufferThreads(source.data(), n, image.data(),
                                            static_cast<uint32_t>(image.size()), &length,
                                            PP_EFFICIENCY_BEST, level, threads, nullptr, nullptr),
                      PPERR_OK);
            image.resize(length);
            // The reference is a level 9 image, so levels 1 and 8 are checked by the round trip
            // alone.
            if (level == 9) {
                EXPECT_TRUE(image == single) << threads << " threads";
            }
            // Starts as zeros, which differ from the source at each separator byte, so a decode
            // that wrote nothing would be noticed.
            Bytes back(n);
            ppDecrunchBuffer(image.data(), back.data(), length, n);
            EXPECT_TRUE(back == source) << threads << " threads, level " << level;
        }
    }
}

// A segment that finds no memory stops the others, which then end as
// stopped: the crunch is out of memory all the same, whichever segment it
// was and however many the others are.
TEST(CrunchThreads, OneSegmentWithoutMemoryIsOutOfMemory) {
    if (vormex::kMaxThreads == 1) GTEST_SKIP() << "this build has no threads";
    const Bytes source = vxtest::makeData(DataKind::kText, 2 << 20, 21);
    const auto n = static_cast<uint32_t>(source.size());
    const struct {
        uint32_t efficiency;
        uint32_t threads;
        uint32_t segment;  // 0: one a thread
        uint32_t starved;  // the segment without memory, counted from 1
    } rows[] = {
        {PP_EFFICIENCY_BEST, 4, 0, 4},       {PP_EFFICIENCY_BEST, 8, 0, 5},
        {PP_EFFICIENCY_BEST, 2, 1 << 18, 2}, {PP_EFFICIENCY_FAST, 3, 1 << 18, 3},
        {PP_EFFICIENCY_AUTO, 4, 0, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "efficiency " << row.efficiency << ", " << row.threads
                                        << " threads, segments of " << row.segment << ", segment "
                                        << row.starved << " without memory");
        vormex::CrunchOptions options;
        options.threads = row.threads;
        options.segment = row.segment;
        options.starvedSegment = row.starved;
        Bytes image(ppCrunchBound(n));
        uint32_t length = 77;
        EXPECT_EQ(vormex::crunchBuffer(source.data(), n, image.data(),
                                       static_cast<uint32_t>(image.size()), &length, row.efficiency,
                                       9, nullptr, nullptr, options),
                  PPERR_NOMEM);
        EXPECT_EQ(length, 77u);
    }
}

}  // namespace

// The heap a crunch takes, counted by the allocator entry points of
// tests/support/heap_counter.cpp, against what ppCrunchMemory states, on the shapes
// that cost most: runs of one byte of many lengths, zero-padded records,
// periods just under and over the window, one long run, text; every level,
// and level 9 on several threads; and the same with the widest tables and
// with the table chosen for the file, which on threads stays within twice
// the best table's.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "crunch/cruncher.h"
#include "decrunch/format.h"
#include "tests/decrunch/samples.h"
#include "tests/support/heap_counter.h"
#include "vormex/crunch.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::size_t kSize = (5u << 20) / 2;

Bytes runs(std::size_t size, uint64_t seed) {
    vxtest::Rng rng{seed};
    Bytes out;
    while (out.size() < size) {
        out.insert(out.end(), 3 + vxtest::randomBelow(rng, 7998), uint8_t{0});
        out.push_back(static_cast<uint8_t>(1 + vxtest::randomBelow(rng, 255)));
    }
    out.resize(size);
    return out;
}

// The peak heap of one call over what was held before it; -1 when the call
// failed or kept heap after it returned. The C library keeps a few hundred
// bytes for each thread it started, for the next one, and lets them go
// later.
// With `table` that table, else `efficiency`.
int64_t peakOf(const Bytes& source, uint32_t level, uint32_t threads,
               uint32_t efficiency = PP_EFFICIENCY_BEST,
               const vormex::format::WidthTable* table = nullptr) {
    Bytes image(ppCrunchBound(static_cast<uint32_t>(source.size())));
    uint32_t length = 0;
    vormex::CrunchOptions options;
    options.threads = threads;
    const vxtest::HeapCounts before = vxtest::heapCounts();
    vxtest::heapResetPeak();
    const int result =
        table != nullptr
            ? vormex::crunchWithTable(source.data(), static_cast<uint32_t>(source.size()),
                                      image.data(), static_cast<uint32_t>(image.size()), &length,
                                      *table, level, nullptr, nullptr, options)
            : ppCrunchBufferThreads(source.data(), static_cast<uint32_t>(source.size()),
                                    image.data(), static_cast<uint32_t>(image.size()), &length,
                                    efficiency, level, threads, nullptr, nullptr);
    const vxtest::HeapCounts after = vxtest::heapCounts();
    const int64_t kept = after.liveBytes - before.liveBytes;
    if (result != PPERR_OK || (threads == 1 && kept != 0) || kept > 4096 * int64_t{threads} ||
        kept < -65536)
        return -1;
    return after.peakBytes - before.liveBytes;
}

TEST(CrunchMemory, NeverAboveWhatPpCrunchMemoryStates) {
    if (std::strcmp(vxtest::heapCountingScope(), "none") == 0)
        GTEST_SKIP() << "this build does not count the heap";
    const struct {
        const char* name;
        Bytes data;
    } shapes[] = {
        {"runs", runs(kSize, 1)},
        {"zero-padded records", vxtest::makePaddedRecords(kSize, 512, 2)},
        {"period under the window", vxtest::makePeriod(kSize, 8191, 3)},
        {"period over the window", vxtest::makePeriod(kSize, 8193, 4)},
        {"one run", Bytes(kSize, 0x20)},
        {"text", vxtest::makeData(vxtest::DataKind::kText, kSize, 5)},
    };
    for (const auto& shape : shapes) {
        const auto n = static_cast<uint32_t>(shape.data.size());
        for (uint32_t level = PP_LEVEL_MIN; level <= PP_LEVEL_MAX; ++level) {
            for (uint32_t threads : {1u, 2u, 8u}) {
                if (level != PP_LEVEL_MAX && threads != 1) continue;
                SCOPED_TRACE(testing::Message()
                             << shape.name << ", level " << level << ", " << threads << " threads");
                const int64_t peak = peakOf(shape.data, level, threads);
                ASSERT_GE(peak, 0);
                EXPECT_LE(peak, int64_t{ppCrunchMemory(n, level, threads)});
                // Not a loose figure either: levels 8 and 9 take more than
                // their 6 bytes per source byte less the fixed part.
                if (level >= 8) {
                    EXPECT_GE(peak, int64_t{6} * n);
                }
            }
        }
    }
}

// The figure does not depend on the table: the widest windows (2^16 bytes,
// where the finders' tables and the queues are largest) and the table the
// search chooses stay within it too.
TEST(CrunchMemory, AnyTableStaysWithinIt) {
    if (std::strcmp(vxtest::heapCountingScope(), "none") == 0)
        GTEST_SKIP() << "this build does not count the heap";
    constexpr std::size_t kWideSize = kSize / 8;
    const struct {
        const char* name;
        Bytes data;
    } shapes[] = {
        {"runs", runs(kWideSize, 11)},
        {"period over 32 KiB", vxtest::makePeriod(kWideSize, 40000, 12)},
        {"text", vxtest::makeData(vxtest::DataKind::kText, kWideSize, 13)},
    };
    constexpr vormex::format::WidthTable kWide[] = {
        {{16, 16, 16, 16}}, {{1, 16, 1, 16}}, {{16, 1, 16, 6}}};
    for (const auto& shape : shapes) {
        const auto n = static_cast<uint32_t>(shape.data.size());
        for (uint32_t level : {1u, 2u, 7u, 8u, 9u}) {
            for (uint32_t threads : {1u, 2u, 8u}) {
                if (level != PP_LEVEL_MAX && threads != 1) continue;
                const uint32_t stated = ppCrunchMemory(n, level, threads);
                for (const auto& table : kWide) {
                    SCOPED_TRACE(testing::Message()
                                 << shape.name << ", level " << level << ", " << threads
                                 << " threads, table " << int{table.widths[0]} << " "
                                 << int{table.widths[1]} << " " << int{table.widths[2]} << " "
                                 << int{table.widths[3]});
                    const int64_t peak = peakOf(shape.data, level, threads, 0, &table);
                    ASSERT_GE(peak, 0);
                    EXPECT_LE(peak, int64_t{stated});
                }
                if (level != 1 && level != PP_LEVEL_MAX) continue;
                SCOPED_TRACE(testing::Message() << shape.name << ", level " << level << ", "
                                                << threads << " threads, table chosen");
                const int64_t peak = peakOf(shape.data, level, threads, PP_EFFICIENCY_AUTO);
                ASSERT_GE(peak, 0);
                EXPECT_LE(peak, int64_t{stated});
            }
        }
    }
}

// The table chosen for a source whose matches lie 40,000 bytes back has a
// 16-bit long width, whose queues are eight times the best table's: on
// several threads its crunch still takes at most twice the heap of level 9
// with the best table on as many threads.
TEST(CrunchMemory, ChoiceOnThreadsWithinTwiceTheBestTables) {
    if (std::strcmp(vxtest::heapCountingScope(), "none") == 0)
        GTEST_SKIP() << "this build does not count the heap";
    const Bytes source = vxtest::makePeriod(std::size_t{2} << 20, 40000, 14);
    for (uint32_t threads : {2u, 8u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const int64_t best = peakOf(source, PP_LEVEL_MAX, threads);
        const int64_t chosen = peakOf(source, PP_LEVEL_MAX, threads, PP_EFFICIENCY_AUTO);
        ASSERT_GE(best, 0);
        ASSERT_GE(chosen, 0);
        EXPECT_LE(chosen, 2 * best);
    }
}

// Each table's own figure holds the peak of a crunch with it at every kind
// of level: 6 bytes per
// source byte at levels 8 and 9 for tables of widths up to 13 (the standard
// ones), 7 above, and a fixed part by the table's windows, under 16 MiB at
// one thread for the standard tables; never above the figure for any table.
TEST(CrunchMemory, EachTableWithinItsOwnFigure) {
    if (std::strcmp(vxtest::heapCountingScope(), "none") == 0)
        GTEST_SKIP() << "this build does not count the heap";
    constexpr std::size_t kTableSize = kSize / 2;
    const struct {
        const char* name;
        Bytes data;
    } shapes[] = {
        {"runs", runs(kTableSize, 21)},
        {"period under the window", vxtest::makePeriod(kTableSize, 8191, 22)},
        {"text", vxtest::makeData(vxtest::DataKind::kText, kTableSize, 23)},
    };
    std::vector<vormex::format::WidthTable> tables(std::begin(vormex::format::kStandardTables),
                                                   std::end(vormex::format::kStandardTables));
    tables.push_back({{16, 16, 16, 16}});
    tables.push_back({{13, 11, 9, 1}});
    tables.push_back({{9, 10, 12, 14}});
    for (const auto& shape : shapes) {
        const auto n = static_cast<uint32_t>(shape.data.size());
        for (const auto& table : tables) {
            bool narrow = true;
            for (const unsigned char w : table.widths) narrow = narrow && w <= 13;
            for (uint32_t level : {1u, 2u, 7u, 8u, 9u}) {
                for (uint32_t threads : {1u, 2u, 8u}) {
                    if (level != PP_LEVEL_MAX && threads != 1) continue;
                    SCOPED_TRACE(testing::Message()
                                 << shape.name << ", level " << level << ", " << threads
                                 << " threads, table " << int{table.widths[0]} << " "
                                 << int{table.widths[1]} << " " << int{table.widths[2]} << " "
                                 << int{table.widths[3]});
                    const uint64_t stated = ppCrunchMemoryWidths(n, table.widths, level, threads);
                    EXPECT_LE(stated, uint64_t{ppCrunchMemory(n, level, threads)});
                    const int64_t peak = peakOf(shape.data, level, threads, 0, &table);
                    ASSERT_GE(peak, 0);
                    EXPECT_LE(peak, static_cast<int64_t>(stated));
                    if (level >= 8) {
                        EXPECT_GE(peak, int64_t{narrow ? 6 : 7} * n);
                    }
                }
            }
        }
    }
    // Nor loose: on one thread a long source takes all of it but the
    // allowance for rounding its arrays (work_memory.h), so a figure a byte
    // per source byte too high shows.
    const Bytes large = vxtest::makePeriod(10u << 20, 4096, 24);
    for (const auto& table : tables) {
        SCOPED_TRACE(testing::Message()
                     << "10 MiB, table " << int{table.widths[0]} << " " << int{table.widths[1]}
                     << " " << int{table.widths[2]} << " " << int{table.widths[3]});
        const auto n = static_cast<uint32_t>(large.size());
        const int64_t stated = ppCrunchMemoryWidths(n, table.widths, 9, 1);
        const int64_t peak = peakOf(large, 9, 1, 0, &table);
        ASSERT_GE(peak, 0);
        EXPECT_LE(peak, stated);
        EXPECT_LE(stated - peak, int64_t{8} << 20);
    }
    for (const auto& table : vormex::format::kStandardTables) {
        const uint64_t empty = ppCrunchMemoryWidths(0, table.widths, 9, 1);
        const uint64_t largest = ppCrunchMemoryWidths(PP_MAX_DECRUNCHED_SIZE, table.widths, 9, 1);
        EXPECT_LE(empty, uint64_t{16} << 20);
        EXPECT_LE(largest - empty, 6 * uint64_t{PP_MAX_DECRUNCHED_SIZE} + 3 * (uint64_t{4} << 20));
    }
}

// Level 9's queues are sized to the source as well as to the windows, so a
// small source with the widest table takes little more than with the best.
TEST(CrunchMemory, SmallSourceWithAWideTableTakesLittle) {
    if (std::strcmp(vxtest::heapCountingScope(), "none") == 0)
        GTEST_SKIP() << "this build does not count the heap";
    constexpr vormex::format::WidthTable kWidest = {{16, 16, 16, 16}};
    const Bytes source = vxtest::makePeriod(std::size_t{64} << 10, 40000, 31);
    const auto n = static_cast<uint32_t>(source.size());
    for (uint32_t threads : {1u, 8u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const int64_t stated = ppCrunchMemoryWidths(n, kWidest.widths, 9, threads);
        EXPECT_LE(stated, int64_t{8} << 20);
        const int64_t peak = peakOf(source, 9, threads, 0, &kWidest);
        ASSERT_GE(peak, 0);
        EXPECT_LE(peak, stated);
    }
}

TEST(CrunchMemory, Refusals) {
    const unsigned char tooNarrow[] = {0, 9, 9, 9};
    const unsigned char tooWide[] = {9, 9, 9, 17};
    const unsigned char fine[] = {9, 9, 9, 9};
    EXPECT_EQ(ppCrunchMemoryWidths(1000, tooNarrow, 9, 1), 0u);
    EXPECT_EQ(ppCrunchMemoryWidths(1000, tooWide, 9, 1), 0u);
    EXPECT_EQ(ppCrunchMemoryWidths(1000, fine, 0, 1), 0u);
    EXPECT_EQ(ppCrunchMemoryWidths(PP_MAX_DECRUNCHED_SIZE + 1u, fine, 9, 1), 0u);
    EXPECT_EQ(ppCrunchMemoryWidths(1000, nullptr, 9, 1), ppCrunchMemory(1000, 9, 1));
    EXPECT_EQ(ppCrunchMemory(PP_MAX_DECRUNCHED_SIZE + 1u, 9, 1), 0u);
    EXPECT_EQ(ppCrunchMemory(1000, 0, 1), 0u);
    EXPECT_EQ(ppCrunchMemory(1000, 10, 1), 0u);
    // An empty source takes no more than a short one.
    for (uint32_t level = PP_LEVEL_MIN; level <= PP_LEVEL_MAX; ++level)
        EXPECT_LE(ppCrunchMemory(0, level, 1), ppCrunchMemory(1000, level, 1)) << level;
    // For any table, 7 bytes per source byte and a fixed part at level 9, up
    // to 8 threads: from 2 MiB on, a source of 8 segments, whose queues are
    // as large as the windows allow.
    for (uint32_t threads : {1u, 2u, 8u}) {
        const uint64_t small = ppCrunchMemory(2u << 20, 9, threads);
        const uint64_t large = ppCrunchMemory(PP_MAX_DECRUNCHED_SIZE, 9, threads);
        EXPECT_LE(large - small, 7 * uint64_t{PP_MAX_DECRUNCHED_SIZE - (2u << 20)}) << threads;
    }
}

}  // namespace

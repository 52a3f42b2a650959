// Level 9's queues of long-match origins against their bound (queueBound,
// deep_parse.cpp): the pass is stepped one position at a time over sources
// whose long matches end in many places (copies of a period with changed
// bytes, copies from many distances, runs, text) under tables whose long
// windows are small, and after every step each queue holds no more origins
// than the bound, which the slots the pass is given hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "crunch/deep_parse.h"
#include "crunch/levels.h"
#include "crunch/windows.h"
#include "tests/decrunch/samples.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A period of `length` random bytes, each copy with a few bytes changed, so
// that the matches a period back end at every change.
Bytes changedPeriods(std::size_t size, uint32_t length, uint32_t changes, uint64_t seed) {
    vxtest::Rng rng{seed};
    Bytes out = vxtest::makePeriod(length, length, seed);
    while (out.size() < size) {
        // A copy first: a vector's insert may not take a range of its own.
        const Bytes last(out.end() - static_cast<std::ptrdiff_t>(length), out.end());
        out.insert(out.end(), last.begin(), last.end());
        for (uint32_t k = 0; k < changes; ++k)
            out[out.size() - 1 - vxtest::randomBelow(rng, length)] =
                static_cast<uint8_t>(vxtest::nextRandom(rng));
    }
    out.resize(size);
    return out;
}

struct Held {
    uint32_t most = 0;  // the most one queue held after a step
    bool overflowed = false;
};

Held mostHeld(const vormex::Queues& q, Held h) {
    for (uint32_t r = 0; r < 7; ++r) h.most = std::max(h.most, q.tail[r] - q.head[r]);
    h.overflowed = h.overflowed || q.overflowed;
    return h;
}

TEST(CrunchQueues, NoQueueHoldsMoreThanItsBound) {
    constexpr std::size_t kSize = 200000;
    const struct {
        const char* name;
        Bytes data;
    } shapes[] = {
        {"periods of 15 with changes", changedPeriods(kSize, 15, 1, 1)},
        {"periods of 31 with changes", changedPeriods(kSize, 31, 2, 2)},
        {"periods of 120 with changes", changedPeriods(kSize, 120, 3, 3)},
        {"periods of 250 with changes", changedPeriods(kSize, 250, 2, 4)},
        {"periods of 1000 with changes", changedPeriods(kSize, 1000, 4, 5)},
        {"copies", vxtest::makeCopies(kSize, 4, 6)},
        {"runs", vxtest::makeData(vxtest::DataKind::kZeros, kSize, 7)},
        {"text", vxtest::makeData(vxtest::DataKind::kText, kSize, 8)},
    };
    constexpr vormex::format::WidthTable kTables[] = {
        {{1, 2, 3, 4}}, {{2, 3, 4, 5}}, {{5, 7, 6, 8}}, {{9, 10, 12, 13}}};
    for (const auto& shape : shapes) {
        const auto n = static_cast<uint32_t>(shape.data.size());
        Bytes reversed(shape.data.rbegin(), shape.data.rend());
        reversed.push_back(0);
        for (const auto& table : kTables) {
            SCOPED_TRACE(testing::Message() << shape.name << ", table " << int{table.widths[0]}
                                            << " " << int{table.widths[1]} << " "
                                            << int{table.widths[2]} << " " << int{table.widths[3]});
            const vormex::ParseInput in = {reversed.data(), n, table,
                                           vormex::windowsOf(table, vormex::kWidestWindow)};
            std::vector<uint32_t> low(n + 1);
            std::vector<uint8_t> high(vormex::decisionHighBytes(table) * (std::size_t{n} + 1));
            std::vector<vormex::Origin> slots(vormex::slotCount(in.windows, n));
            vormex::TreeFinderPtr finder = vormex::makeTreeFinder(in, 0);
            ASSERT_TRUE(finder);
            vormex::DeepPass x;
            vormex::startPass(x, in, {low.data(), high.data(), vormex::decisionHighBytes(table)}, 0,
                              finder.get(), slots.data());
            Held shortHeld;
            Held wideHeld;
            for (uint32_t e = 0; e <= n; ++e) {
                vormex::stepThrough(x, e, e, e == 0);
                shortHeld = mostHeld(x.shortQ, shortHeld);
                wideHeld = mostHeld(x.wideQ, wideHeld);
            }
            EXPECT_FALSE(shortHeld.overflowed);
            EXPECT_FALSE(wideHeld.overflowed);
            EXPECT_LE(shortHeld.most, vormex::queueBound(in.windows.longShort, n));
            EXPECT_LE(wideHeld.most, vormex::queueBound(in.windows.longWide, n));
        }
    }
}

}  // namespace

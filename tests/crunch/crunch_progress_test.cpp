// The progress callback: called with rising byte counts, never more than
// 1 MiB of source apart, last with the whole source; a 0 from it stops the
// work with PPERR_ABORTED at any call, the last one included, and nothing is
// stored through the length. Level 9 on several threads keeps every call
// on the calling thread.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "tests/decrunch/samples.h"
#include "vormex/crunch.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kMiB = 1u << 20;

struct Recorder {
    std::vector<uint32_t> calls;
    std::size_t stopAt = SIZE_MAX;  // the call (from 0) that returns 0
    std::thread::id caller = std::this_thread::get_id();
    bool otherThread = false;  // a call came from a thread of the cruncher's
};

int VORMEX_API record(void* context, uint32_t bytesDone) {
    auto* r = static_cast<Recorder*>(context);
    r->calls.push_back(bytesDone);
    if (std::this_thread::get_id() != r->caller) r->otherThread = true;
    return r->calls.size() - 1 == r->stopAt ? 0 : 1;
}

// Threads 1 is ppCrunchBuffer, others ppCrunchBufferThreads.
int crunchWith(const Bytes& source, uint32_t level, Recorder& recorder, uint32_t& length,
               uint32_t threads = 1) {
    Bytes image(ppCrunchBound(static_cast<uint32_t>(source.size())));
    if (threads != 1)
        return ppCrunchBufferThreads(source.data(), static_cast<uint32_t>(source.size()),
                                     image.data(), static_cast<uint32_t>(image.size()), &length,
                                     PP_EFFICIENCY_BEST, level, threads, record, &recorder);
    return ppCrunchBuffer(source.data(), static_cast<uint32_t>(source.size()), image.data(),
                          static_cast<uint32_t>(image.size()), &length, PP_EFFICIENCY_BEST, level,
                          record, &recorder);
}

TEST(CrunchProgress, CallsAtLeastEveryMebibyteAndAtTheEnd) {
    const std::size_t sizes[] = {0, 1000, kMiB, 3 * kMiB + 12345};
    for (std::size_t size : sizes) {
        const Bytes source = vxtest::makeData(vxtest::DataKind::kMixed, size, size);
        const struct {
            uint32_t level;
            uint32_t threads;
        } runs[] = {{1, 1}, {4, 1}, {6, 1}, {9, 1}, {9, 4}, {9, 0}};
        for (const auto& run : runs) {
            SCOPED_TRACE(testing::Message() << size << " bytes, level " << run.level << ", "
                                            << run.threads << " threads");
            Recorder r;
            uint32_t length = 0;
            ASSERT_EQ(crunchWith(source, run.level, r, length, run.threads), PPERR_OK);
            EXPECT_FALSE(r.otherThread) << "called from another thread";
            ASSERT_FALSE(r.calls.empty());
            EXPECT_EQ(r.calls.back(), size);
            uint32_t before = 0;
            for (uint32_t done : r.calls) {
                EXPECT_GE(done, before) << "the count went down";
                EXPECT_LE(done - before, kMiB) << "more than 1 MiB between calls";
                before = done;
            }
        }
    }
}

TEST(CrunchProgress, ZeroFromAnyCallAborts) {
    const Bytes source = vxtest::makeData(vxtest::DataKind::kText, 2 * kMiB + 100, 5);
    for (uint32_t threads : {1u, 4u}) {
        for (uint32_t level : {1u, 9u}) {
            Recorder all;
            uint32_t length = 0;
            ASSERT_EQ(crunchWith(source, level, all, length, threads), PPERR_OK);
            ASSERT_GE(all.calls.size(), 3u);
            for (std::size_t stop : {std::size_t{0}, std::size_t{1}, all.calls.size() - 1}) {
                SCOPED_TRACE(testing::Message() << "level " << level << ", " << threads
                                                << " threads, stop at call " << stop);
                Recorder r;
                r.stopAt = stop;
                uint32_t stored = 77;
                EXPECT_EQ(crunchWith(source, level, r, stored, threads), PPERR_ABORTED);
                EXPECT_EQ(r.calls.size(), stop + 1) << "called again after it asked to stop";
                EXPECT_EQ(stored, 77u);
            }
        }
    }
}

}  // namespace

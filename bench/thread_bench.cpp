/*
 * Times level 9 on several thread counts and holds it to the rule that the thread count must not
 * change the image. On its first call a benchmark crunches the corpus with one thread and with its
 * own count, compares the two images and decrunches the second. The outcome is stored in a case
 * object that lives as long as the program, so later calls go straight to timing or to the stored
 * error.
 */
#include "bench/thread_bench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vormex/crunch.h"
#include "vormex/decrunch.h"

namespace vxbench {
namespace {

using Bytes = std::vector<uint8_t>;

bool anyFailed = false;

struct ThreadCase {
    const CrunchCorpus* corpus;
    uint32_t threads;  // 0: every processor
    // Set before the check runs; with `error` it keeps the result across the library's repeated
    // calls.
    bool checked;
    std::string error;
    std::size_t imageBytes;
};

// The image's size is passed as its capacity, so it must already have the bound's size.
int crunch(const CrunchCorpus& c, uint32_t threads, Bytes& image, uint32_t& length) {
    return ppCrunchBufferThreads(c.data.data(), static_cast<uint32_t>(c.data.size()), image.data(),
                                 static_cast<uint32_t>(image.size()), &length, c.efficiency,
                                 PP_LEVEL_MAX, threads, nullptr, nullptr);
}

std::string check(const CrunchCorpus& c, uint32_t threads, std::size_t& imageBytes) {
    Bytes one(ppCrunchBound(static_cast<uint32_t>(c.data.size())));
    Bytes many(one.size());
    uint32_t oneLength = 0;
    uint32_t manyLength = 0;
    if (crunch(c, 1, one, oneLength) != 0 || crunch(c, threads, many, manyLength) != 0)
        return "ppCrunchBufferThreads failed";
    // Lengths are compared first, so the byte comparison covers exactly the written part of both
    // buffers and not the unused rest.
    if (oneLength != manyLength ||
        !std::equal(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(oneLength),
                    many.begin()))
        return "the image differs from the one of one thread";
    Bytes back(c.data.size());
    ppDecrunchBuffer(many.data(), back.data(), manyLength, static_cast<uint32_t>(back.size()));
    if (back != c.data) return "the image does not decrunch to the corpus";
    // Reached on success alone; after an error the count keeps its initial 0.
    imageBytes = manyLength;
    return {};
}

void benchThreads(benchmark::State& state, ThreadCase* k) {
    const CrunchCorpus& c = *k->corpus;
    if (!k->checked) {
        k->checked = true;
        k->error = check(c, k->threads, k->imageBytes);
    }
    if (!k->error.empty()) {
        state.SkipWithError(k->error.c_str());
        anyFailed = true;
        return;
    }
    // Allocated once per call, outside the timed loop.
    Bytes image(ppCrunchBound(static_cast<uint32_t>(c.data.size())));
    uint32_t length = 0;
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(crunch(c, k->threads, image, length));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(c.data.size()));
    state.counters["corpus_bytes"] = static_cast<double>(c.data.size());
    state.counters["encoded_bytes"] = static_cast<double>(k->imageBytes);
    // hardware_concurrency may return 0 when the number is unknown, so the counter shows at least
    // 1. The crunch itself is still given 0.
    state.counters["threads"] =
        k->threads != 0 ? k->threads : std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

void registerThreadBenchmarks(const std::vector<CrunchCorpus>& corpora) {
    // Holds pointers, so growing the vector does not move the cases already registered.
    static std::vector<std::unique_ptr<ThreadCase>> cases;
    for (const CrunchCorpus& corpus : corpora) {
        // 0 asks for all processors and is named "all", so names stay the same across machines.
        for (uint32_t threads : {1u, 2u, 4u, 8u, 0u}) {
            cases.push_back(
                std::make_unique<ThreadCase>(ThreadCase{&corpus, threads, false, {}, 0}));
            const std::string name = "threads9/" + corpus.name + "/" +
                                     (threads == 0 ? std::string("all") : std::to_string(threads));
            benchmark::RegisterBenchmark(name.c_str(), benchThreads, cases.back().get())
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

bool threadBenchmarksFailed() {
    return anyFailed;
}

}  // namespace vxbench

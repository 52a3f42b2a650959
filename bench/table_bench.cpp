/*
 * Measures how close the cruncher's own choice of offset widths comes to a much slower search, and
 * what that choice costs in time. Each corpus is crunched at level 9 with the best standard table
 * and with a chosen one, three times over, and then handed to a search that changes one width at a
 * time. All these crunches go through one helper, which decodes the image again and reports a
 * length of 0 for any failure. That 0 travels up to the benchmark, which then sets the shared
 * failure flag and skips the corpus.
 */
#include "bench/table_bench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "decrunch/format.h"
#include "tests/support/reference_decoder.h"
#include "vormex/crunch.h"

namespace vxbench {
namespace {

using Bytes = std::vector<uint8_t>;
bool anyTableFailed = false;

// The image of `source` with `widths` (null: chosen) at level 9, checked by
// the reference decoder; 0 on any failure.
uint32_t crunchedLength(const Bytes& source, const unsigned char* widths, Bytes& image,
                        double* seconds) {
    const auto n = static_cast<uint32_t>(source.size());
    // Brings the buffer back to full capacity and never trims it afterwards. Callers must go by
    // the returned length, not by image.size().
    image.resize(ppCrunchBound(n));
    uint32_t length = 0;
    const auto start = std::chrono::steady_clock::now();
    const int status =
        ppCrunchBufferWidths(source.data(), n, image.data(), static_cast<uint32_t>(image.size()),
                             &length, widths, PP_LEVEL_MAX, nullptr, nullptr);
    // Taken before the decoding below, so the time covers the crunch alone.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (seconds != nullptr) *seconds = took.count();
    if (status != PPERR_OK) return 0;
    Bytes back(source.size());
    if (pptest::referenceDecode(image.data(), back.data(), length, n) != 0 || back != source)
        return 0;
    return length;
}

// A length of 0 marks a failed search, as no real image is empty.
struct Found {
    unsigned char widths[4];
    uint32_t length;
};

// The coordinate search at level 9 over the whole source: from the best of
// the five tables, each width in turn set to every value 1 to 16, the
// smallest image kept, until a pass moves nothing.
Found coordinateSearch(const Bytes& source, Bytes& image) {
    Found best = {{0, 0, 0, 0}, 0};
    for (const vormex::format::WidthTable& t : vormex::format::kStandardTables) {
        const uint32_t length = crunchedLength(source, t.widths, image, nullptr);
        // One failed crunch abandons the whole search, so a result is never the best of an
        // incomplete set.
        if (length == 0) return {{0, 0, 0, 0}, 0};
        if (best.length == 0 || length < best.length) {
            std::memcpy(best.widths, t.widths, 4);
            best.length = length;
        }
    }
    // Ends because a move needs a strictly smaller image, and lengths cannot shrink for ever. With
    // widths 1 to 16, the last pass, which moves nothing, costs 4 * 15 = 60 crunches.
    for (bool moved = true; moved;) {
        moved = false;
        for (int k = 0; k < 4; ++k) {
            for (unsigned w = PP_WIDTH_MIN; w <= PP_WIDTH_MAX; ++w) {
                if (w == best.widths[k]) continue;
                unsigned char t[4];
                // Starts again from the best table so far, so a gain found at one width is kept
                // while the next ones are tried. From {9, 10, 11, 11}, for instance, the trials
                // for k = 1 change the 10 alone.
                std::memcpy(t, best.widths, 4);
                t[k] = static_cast<unsigned char>(w);
                const uint32_t length = crunchedLength(source, t, image, nullptr);
                if (length == 0) return {{0, 0, 0, 0}, 0};
                if (length < best.length) {
                    std::memcpy(best.widths, t, 4);
                    best.length = length;
                    moved = true;
                }
            }
        }
    }
    return best;
}

void benchTables(benchmark::State& state, const CrunchCorpus* corpus) {
    const Bytes& source = corpus->data;
    Bytes image;
    // Larger than any real time, so the first round replaces it.
    double bestSeconds = 1e30;
    double autoSeconds = 1e30;
    uint32_t bestLength = 0;
    uint32_t autoLength = 0;
    unsigned char chosen[4] = {0, 0, 0, 0};
    Found search = {{0, 0, 0, 0}, 0};
    for ([[maybe_unused]] auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            double s = 0;
            bestLength = crunchedLength(source, vormex::format::kBest.widths, image, &s);
            bestSeconds = std::min(bestSeconds, s);
            autoLength = crunchedLength(source, nullptr, image, &s);
            autoSeconds = std::min(autoSeconds, s);
            // Stops at once, because another round would overwrite the 0 that the test after the
            // loop looks for.
            if (bestLength == 0 || autoLength == 0) break;
            // Reads the chosen widths from the image itself. This depends on the automatic crunch
            // being the last to write `image`, and has to happen before the search reuses the
            // buffer.
            std::memcpy(chosen, image.data() + vormex::format::kWidthTableOffset, 4);
        }
        search = coordinateSearch(source, image);
    }
    if (bestLength == 0 || autoLength == 0 || search.length == 0) {
        anyTableFailed = true;
        state.SkipWithError("a crunch failed or its image did not decrunch back");
        return;
    }
    state.counters["corpus_bytes"] = static_cast<double>(source.size());
    state.counters["best_bytes"] = bestLength;
    state.counters["auto_bytes"] = autoLength;
    state.counters["search_bytes"] = search.length;
    for (int k = 0; k < 4; ++k) {
        state.counters["auto_w" + std::to_string(k)] = chosen[k];
        state.counters["search_w" + std::to_string(k)] = search.widths[k];
    }
    state.counters["best_seconds"] = bestSeconds;
    state.counters["auto_seconds"] = autoSeconds;
    state.counters["auto_over_best"] = autoSeconds / bestSeconds;
}

}  // namespace

void registerTableBenchmarks(const std::vector<CrunchCorpus>& corpora) {
    for (const CrunchCorpus& corpus : corpora) {
        benchmark::RegisterBenchmark(("tables/" + corpus.name).c_str(), benchTables, &corpus)
            ->Iterations(1)
            ->Repetitions(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

bool tableBenchmarksFailed() {
    return anyTableFailed;
}

}  // namespace vxbench

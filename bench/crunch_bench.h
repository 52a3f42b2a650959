// The crunching half of the benchmark: ppCrunchBuffer at levels 1 and 9
// beside zlib's levels 1 and 9 and liblzma's preset 9 on the same bytes,
// level 9's size against the exact optimum, and the cruncher's peak heap.
//
//   crunch1/<corpus>   ppCrunchBuffer, level 1
//   crunch9/<corpus>   ppCrunchBuffer, level 9
//   zlib1/<corpus>     compress2, level 1
//   zlib9/<corpus>     compress2, level 9
//   xz9/<corpus>       lzma_easy_buffer_encode, preset 9, no check
//   optimum/<corpus>   level 9's stream bits against the exact search's, on
//                      slices of the corpus (one run, not timed); also for
//                      each file given to the program (optimum/file:<path>)
//   crunch-heap/<n>    level n (1 to 9) on a 16,777,215-byte source, with the
//                      peak heap of that call and of one on a quarter of it,
//                      and what ppCrunchMemory states for each
//
// A threaded crunch, once the library has one, registers beside these as
//   crunch9/threads:<t>/<corpus>   level 9 on t threads (a number, or "all"
//                                  for every processor the machine has)
// with the same counters; bench/ratios.py then fills the speed table's
// all-threads column and the speed-up table from them.
//
// Throughput is bytes of source per second. Every output is decoded (the
// crunched images by ppDecrunchBuffer and by the reference decoder) and
// compared with the source before it is timed; a mismatch or a failed call
// skips that benchmark with an error.
#ifndef VORMEX_BENCH_CRUNCH_BENCH_H
#define VORMEX_BENCH_CRUNCH_BENCH_H

#include <cstdint>
#include <string>
#include <vector>

namespace vxbench {

struct CrunchCorpus {
    std::string name;
    std::vector<uint8_t> data;
    uint32_t efficiency;  // PP_EFFICIENCY_*
    // Also held against the exact search on slices; the search's work grows
    // with distance times length, too much for the long runs of the shapes.
    bool optimum;
};

// Registers the benchmarks above: all of them for `corpora`, the optimum
// only for `files`. Both must live until the benchmarks have run.
void registerCrunchBenchmarks(const std::vector<CrunchCorpus>& corpora,
                              const std::vector<CrunchCorpus>& files);

// True once any of them found wrong output or a failed call.
bool crunchBenchmarksFailed();

// The version strings of the peers, for the report's context.
const char* lzmaVersion();

}  // namespace vxbench

#endif

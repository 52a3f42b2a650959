// Level 9 on several threads: ppCrunchBufferThreads on 1, 2, 4 and 8
// threads and on every processor, on the cruncher's corpora.
//
//   threads9/<corpus>/<t>   ppCrunchBufferThreads, level 9, t threads
//                           (t = all: every processor; counter `threads`)
//
// Throughput is bytes of source per second; the speed-up on t threads is
// threads9/<corpus>/<t> against threads9/<corpus>/1, and against zlib's
// level 9 it is threads9/<corpus>/all against crunch_bench's zlib9/<corpus>.
// Before it is timed, every image is compared byte for byte with the one
// of one thread and decrunched back; a difference skips the benchmark with
// an error.
#ifndef VORMEX_BENCH_THREAD_BENCH_H
#define VORMEX_BENCH_THREAD_BENCH_H

#include <vector>

#include "bench/crunch_bench.h"

namespace vxbench {

// `corpora` must live until the benchmarks have run.
void registerThreadBenchmarks(const std::vector<CrunchCorpus>& corpora);

bool threadBenchmarksFailed();

}  // namespace vxbench

#endif

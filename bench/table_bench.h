// The offset-width table's benchmark: per corpus, the image at the best
// standard table, with the table the cruncher chooses (PP_EFFICIENCY_AUTO)
// and with the best table of a full coordinate search at level 9, and the
// time of the choice over one level-9 crunch at the best table.
//
//   tables/<corpus>   one run: best_bytes, auto_bytes, search_bytes, the
//                     widths chosen and found (auto_w0..3, search_w0..3),
//                     auto_seconds, best_seconds (each the fastest of
//                     three) and their ratio auto_over_best
#ifndef VORMEX_BENCH_TABLE_BENCH_H
#define VORMEX_BENCH_TABLE_BENCH_H

#include <vector>

#include "bench/crunch_bench.h"

namespace vxbench {

// Registers tables/<name> for each corpus; they must live until the
// benchmarks have run.
void registerTableBenchmarks(const std::vector<CrunchCorpus>& corpora);

// True once any of them found a failed call or a wrong image.
bool tableBenchmarksFailed();

}  // namespace vxbench

#endif

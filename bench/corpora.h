// Deterministic corpora for the benchmark, made from a fixed seed with
// integer arithmetic only, so every build and every run sees the same bytes.
#ifndef VORMEX_BENCH_CORPORA_H
#define VORMEX_BENCH_CORPORA_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxbench {

// English-like text: words of a fixed vocabulary drawn with Zipf-like
// frequencies, sentences with commas and end marks, lines wrapped at 72
// columns, blank lines between paragraphs.
std::vector<uint8_t> makeText(std::size_t size, uint64_t seed);

// Structured binary data: sections with a repeated header, fixed-size
// little-endian records (counters, timestamps, type codes, names, slowly
// moving coordinates, a few random fields) and tables of integers.
std::vector<uint8_t> makeRecords(std::size_t size, uint64_t seed);

// C-like source code: functions of declarations, loops, conditions, calls
// and comments, indented by four spaces, over names made of a fixed set of
// word pieces.
std::vector<uint8_t> makeSource(std::size_t size, uint64_t seed);

// Incompressible noise.
std::vector<uint8_t> makeNoise(std::size_t size, uint64_t seed);

// Text and records alternating in 1 MiB pieces, as a large file might hold.
std::vector<uint8_t> makeMixed(std::size_t size, uint64_t seed);

}  // namespace vxbench

#endif

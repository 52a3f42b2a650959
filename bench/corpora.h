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

// The shapes that cost the exact parse most, for the worst-case table.

// Runs of one byte (zero) of many lengths, 3 to 8,000 and spread evenly
// over their logarithm, each followed by a single other byte: bitplanes
// with blank areas, executables with zeroed sections.
std::vector<uint8_t> makeRuns(std::size_t size, uint64_t seed);

// Records of `recordBytes` bytes whose fields (a counter, a name, a short
// line of text) fill a varying part and whose rest is zeros.
std::vector<uint8_t> makePaddedRecords(std::size_t size, uint32_t recordBytes, uint64_t seed);

// Random bytes repeating with a period of window - 1 in the first half and
// window + 1 in the second: matches just inside a class's window, then just
// beyond it.
std::vector<uint8_t> makePeriods(std::size_t size, uint32_t window, uint64_t seed);

// A disk image: 512-byte sectors in clusters of code-like bytes (opcode
// words from a small set with operands), text, planar bitmaps with blank
// rows and zeroed clusters.
std::vector<uint8_t> makeDiskImage(std::size_t size, uint64_t seed);

}  // namespace vxbench

#endif

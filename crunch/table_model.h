// The table search's estimate of the stream a table gives: one match search
// of a sample for every table, then a quick path search per table.
#ifndef VORMEX_CRUNCH_TABLE_MODEL_H
#define VORMEX_CRUNCH_TABLE_MODEL_H

#include <cstdint>

#include "crunch/parse_input.h"
#include "crunch/work_memory.h"
#include "decrunch/format.h"

namespace vormex {

inline constexpr unsigned kModelWidths = 16;
inline constexpr uint8_t kModelNone = 0xFF;

// What one position of the sample can use under any table: the narrowest
// offset width that reaches the nearest match of length 2, 3 and 4
// (kModelNone for none), and the longest match within 2^w for w = 1 to 16
// (0 below 5, at most 255).
struct ModelRecord {
    uint8_t width2;
    uint8_t width3;
    uint8_t width4;
    uint8_t longest[kModelWidths];
};

// The sample: `count` blocks of `length` positions of the reversed source,
// block k starting at `start[k]`, the blocks in rising order and apart.
inline constexpr uint32_t kMaxSampleBlocks = 64;
struct SampleBlocks {
    uint32_t start[kMaxSampleBlocks];
    uint32_t count;
    uint32_t length;
};

// The records of the sample's positions, block after block; no match
// reaches past the end of its block, and each block is estimated alone.
struct TableModel {
    WorkArray<ModelRecord> records;
    WorkArray<uint32_t> afterMatch;  // blockLength + 1 for each block
    uint32_t size;
    uint32_t blockCount;
    uint32_t blockLength;
    uint32_t threads;  // the threads the blocks are shared among
};

// Finds the records of the sample `blocks` of the `size` bytes at `data`
// (the source reversed, as the parses take it): each block's matches reach
// into the source before it, as far as any window does, so a block sees
// what the whole source offers it. The blocks, here and in modelBits, are
// shared among up to `threads` threads; the records and the estimates are
// the same on any. False when memory runs out or the callback asks to stop
// (`aborted` then set); the callback is called from the calling thread.
bool buildModel(TableModel& model, const uint8_t* data, uint32_t size, const SampleBlocks& blocks,
                uint32_t threads, ProgressState& progress, bool& aborted);

// The model of the sample `blocks` taken from `whole`, the model of every
// position of the same source: each block's records cut at its end, as
// buildModel would find them save inside a long match that reaches past it.
// False when memory runs out.
bool sampleOfWhole(TableModel& model, const TableModel& whole, const SampleBlocks& blocks);

// The estimated stream bits of the sample with `table`: the sum of its
// blocks'.
uint64_t modelBits(TableModel& model, const format::WidthTable& table);

// The long matches' offset histogram: `covered[w - 1]` is how many bytes of
// the sample the longest long matches cover whose distance needs w bits,
// walking from match to match (a position with none moves one byte).
void longMatchCoverage(const TableModel& model, uint64_t (&covered)[kModelWidths]);

}  // namespace vormex

#endif

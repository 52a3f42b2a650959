// Crunch benchmarks: see crunch_bench.h. Each compressor writes into a
// buffer of its own bound that is allocated once, outside the timing, as a
// program crunching many files would keep one.
#include "bench/crunch_bench.h"

#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "bench/corpora.h"
#include "decrunch/format.h"
#include "tests/support/heap_counter.h"
#include "tests/support/optimal_reference.h"
#include "tests/support/reference_decoder.h"
#include "vormex/crunch.h"
#include "vormex/decrunch.h"

namespace vxbench {
namespace {

using Bytes = std::vector<uint8_t>;
namespace format = vormex::format;

// Set by skipOnError and never cleared, so one failing benchmark keeps crunchBenchmarksFailed true
// for the rest of the run.
bool anyCrunchFailed = false;

// The tables by PP_EFFICIENCY_* value.
constexpr format::WidthTable kTables[] = {format::kFast, format::kMediocre, format::kGood,
                                          format::kVeryGood, format::kBest};

// One row of the table below. The function pointers give the cruncher, zlib and liblzma the same
// shape, so benchCompressor can size, run, check and time them without knowing which one it holds.
struct Compressor {
    const char* prefix;
    uint32_t level;
    // Writes `source` into `out` (of the bound's size); 0 and the length
    // through `length` on success.
    int (*encode)(const Bytes& source, Bytes& out, std::size_t& length, uint32_t level,
                  uint32_t efficiency);
    std::size_t (*bound)(std::size_t sourceLength);
    // Empty when `encoded` gives back `source`.
    std::string (*check)(const Bytes& source, const Bytes& encoded, uint32_t efficiency);
};

// Passes the whole of `out` as capacity, so the caller must size it with crunchBound first. Sizes
// go through 32 bits here, which limits the source to what a uint32_t can hold.
int crunchInto(const Bytes& source, Bytes& out, std::size_t& length, uint32_t level,
               uint32_t efficiency) {
    uint32_t imageLength = 0;
    const int result = ppCrunchBuffer(source.data(), static_cast<uint32_t>(source.size()),
                                      out.data(), static_cast<uint32_t>(out.size()), &imageLength,
                                      efficiency, level, nullptr, nullptr);
    length = imageLength;
    return result;
}

std::size_t crunchBound(std::size_t sourceLength) {
    return ppCrunchBound(static_cast<uint32_t>(sourceLength));
}

// `written` goes in as the capacity of `out` and comes back as the compressed length, so it has to
// be set before the call. The unnamed last parameter is the efficiency, which has no meaning for
// zlib.
int zlibInto(const Bytes& source, Bytes& out, std::size_t& length, uint32_t level, uint32_t) {
    uLongf written = static_cast<uLongf>(out.size());
    const int result = compress2(out.data(), &written, source.data(),
                                 static_cast<uLong>(source.size()), static_cast<int>(level));
    length = written;
    return result == Z_OK ? 0 : 1;
}

std::size_t zlibBound(std::size_t sourceLength) {
    return compressBound(static_cast<uLong>(sourceLength));
}

// liblzma writes at the position it is given and moves it forward, so `written` must start at 0
// for it to end as the length. The stream carries no integrity check; checkXz compares the decoded
// bytes instead.
int xzInto(const Bytes& source, Bytes& out, std::size_t& length, uint32_t level, uint32_t) {
    std::size_t written = 0;
    const lzma_ret result =
        lzma_easy_buffer_encode(level, LZMA_CHECK_NONE, nullptr, source.data(), source.size(),
                                out.data(), &written, out.size());
    length = written;
    return result == LZMA_OK ? 0 : 1;
}

std::size_t xzBound(std::size_t sourceLength) {
    return lzma_stream_buffer_bound(sourceLength);
}

// A stream reader that only counts: the bits a decoder consumes after the
// skipped ones, up to the end of the last token.
struct BitCounter {
    const uint8_t* image;
    std::size_t position;  // the byte fetched last
    // The unread bits of the fetched byte, the next one lowest.
    uint32_t buffer;
    unsigned left;
    // Counts the skipped bits too; streamBits takes them off at the end.
    uint64_t consumed;
    bool overrun;  // a byte below the stream was needed
};

// Bytes are fetched from the end of the stream towards its start, and the bits of each are taken
// lowest first, while the value is built highest bit first. With 0x06 as the next byte, a read of
// 3 bits takes 0, 1, 1 and returns 3, leaving 5 bits for the next read.
uint32_t readBits(BitCounter& r, unsigned count) {
    uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (r.left == 0) {
            // Tested before the decrement, so no byte below kStreamOffset is ever fetched. The 0
            // returned here is not data: callers must look at `overrun`, which stays set.
            if (r.position <= format::kStreamOffset) {
                r.overrun = true;
                return 0;
            }
            r.buffer = r.image[--r.position];
            r.left = 8;
        }
        value = value << 1 | (r.buffer & 1u);
        r.buffer >>= 1;
        --r.left;
        ++r.consumed;
    }
    return value;
}

// Token bits of a well-formed image of `size` bytes, or -1.
int64_t streamBits(const Bytes& image, uint32_t size) {
    // Without this the subtractions from image.size() below could wrap around for a short image.
    if (image.size() < format::kMinImageLength) return -1;
    // The position starts one past the last stream byte, at the trailer, because readBits
    // decrements before it fetches.
    BitCounter r{image.data(), image.size() - format::kTrailerLength, 0, 0, 0, false};
    // A byte near the end of the image says how many bits to discard before the first token. They
    // are read like the others so that the reader stands at the right bit, and their number is
    // kept to be subtracted from the total.
    readBits(r, image[image.size() - format::kSkipCountFromEnd]);
    const uint64_t skipped = r.consumed;
    const unsigned char* widths = image.data() + format::kWidthTableOffset;
    uint64_t left = size;
    // A literal run is followed by a match without a flag bit in between. Reading a flag there
    // would shift all later tokens by its width, so this remembers that the next token's kind is
    // already known.
    bool matchNext = false;
    while (left != 0 && !r.overrun) {
        if (!matchNext && readBits(r, format::kFlagBits) == 0) {
            uint64_t run = 1;
            uint32_t group;
            // The run length is 1 plus a chain of groups, in which a group at its maximum says
            // that another follows. Groups of kRunGroupMax and then 0 give 1 + kRunGroupMax
            // literals. The overrun test ends the chain when the stream runs out.
            do {
                group = readBits(r, format::kRunGroupBits);
                run += group;
            } while (group == format::kRunGroupMax && !r.overrun);
            // Rejected before the literals are read, which bounds the loop below by the bytes
            // still owed and keeps `left` from wrapping.
            if (run > left) return -1;
            for (uint64_t i = 0; i < run; ++i) readBits(r, format::kLiteralBits);
            left -= run;
            matchNext = true;
            continue;
        }
        matchNext = false;
        // The selector gives both the match length and the offset's width from the image's own
        // table. The offset is read for its cost alone and its value dropped, so a wrong offset
        // goes unnoticed here.
        const uint32_t selector = readBits(r, format::kSelectorBits);
        uint64_t length = selector + format::kShortestMatch;
        if (selector == format::kLongSelector) {
            // The longest class spends one more bit to choose between the table's width and a
            // fixed short one. Its length then grows by groups, chained in the same way as those
            // of a literal run.
            const bool wide = readBits(r, format::kChoiceBits) != 0;
            readBits(r, wide ? widths[selector] : format::kShortOffsetBits);
            length = format::kShortestLongMatch;
            uint32_t group;
            do {
                group = readBits(r, format::kLengthGroupBits);
                length += group;
            } while (group == format::kLengthGroupMax && !r.overrun);
        } else {
            readBits(r, widths[selector]);
        }
        if (length > left) return -1;
        left -= length;
    }
    // Also catches an overrun in the last token, where `left` may have reached 0 although bits
    // were missing.
    if (r.overrun) return -1;
    return static_cast<int64_t>(r.consumed - skipped);
}

// Returns the first difference found, as text for the report. `efficiency` indexes kTables
// directly, so it must be one of the five PP_EFFICIENCY_* values and not the automatic choice.
std::string checkCrunched(const Bytes& source, const Bytes& image, uint32_t efficiency) {
    const uint32_t size = static_cast<uint32_t>(source.size());
    uint32_t trailerSize = 0;
    if (ppGetUSize(image.data(), static_cast<uint32_t>(image.size()), &trailerSize) != 1 ||
        trailerSize != size)
        return "the image's magic or size field is wrong";
    if (image.size() % 4 != 0) return "the image is not a whole number of words long";
    if (std::memcmp(image.data() + format::kWidthTableOffset, kTables[efficiency].widths,
                    format::kWidthCount) != 0)
        return "the image's width table is not the one asked for";
    Bytes out(source.size(), 0xA5);
    ppDecrunchBuffer(image.data(), out.data(), static_cast<uint32_t>(image.size()), size);
    if (out != source) return "ppDecrunchBuffer gave wrong bytes";
    // Overwrites the first decoder's correct output. Without it, a reference decoder that wrote
    // nothing would still pass the comparison.
    std::fill(out.begin(), out.end(), uint8_t{0x5A});
    if (pptest::referenceDecode(image.data(), out.data(), static_cast<uint32_t>(image.size()),
                                size) != 0 ||
        out != source)
        return "the reference decoder gave wrong bytes";
    return {};
}

// The buffer has one byte more than the source, so a stream that inflates to a longer result shows
// up as a wrong length or an error instead of just fitting. It also keeps the buffer from being
// empty for an empty source.
std::string checkZlib(const Bytes& source, const Bytes& encoded, uint32_t) {
    Bytes out(source.size() + 1, 0xA5);
    uLongf length = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &length, encoded.data(), static_cast<uLong>(encoded.size())) !=
            Z_OK ||
        length != source.size() || !std::equal(source.begin(), source.end(), out.begin()))
        return "zlib's stream does not inflate to the source";
    return {};
}

std::string checkXz(const Bytes& source, const Bytes& encoded, uint32_t) {
    Bytes out(source.size() + 1, 0xA5);
    // The largest value lifts liblzma's memory limit, so that a preset needing a large dictionary
    // is not refused. Both positions below start at 0 and are advanced by the decoder.
    uint64_t memoryLimit = UINT64_MAX;
    std::size_t in = 0;
    std::size_t length = 0;
    if (lzma_stream_buffer_decode(&memoryLimit, 0, nullptr, encoded.data(), &in, encoded.size(),
                                  out.data(), &length, out.size()) != LZMA_OK ||
        length != source.size() || !std::equal(source.begin(), source.end(), out.begin()))
        return "liblzma's stream does not decode to the source";
    return {};
}

// The prefix and the corpus name together form the benchmark's name. Case objects point into this
// table, which has static storage and so outlives them.
constexpr Compressor kCompressors[] = {
    {"crunch1/", 1, crunchInto, crunchBound, checkCrunched},
    {"crunch9/", 9, crunchInto, crunchBound, checkCrunched},
    {"zlib1/", 1, zlibInto, zlibBound, checkZlib},
    {"zlib9/", 9, zlibInto, zlibBound, checkZlib},
    {"xz9/", 9, xzInto, xzBound, checkXz},
};

// One compressor on one corpus; checked on its first run.
struct Case {
    const CrunchCorpus* corpus;
    const Compressor* compressor;
    // The library may call a benchmark function several times while it looks for an iteration
    // count. This and `error` carry the outcome across those calls, so the slow check is done
    // once.
    bool checked;
    std::string error;
    std::size_t encodedBytes;
};

// SkipWithError does not leave the benchmark function, so a caller must return when this gives
// true.
bool skipOnError(benchmark::State& state, const std::string& error) {
    if (error.empty()) return false;
    state.SkipWithError(error.c_str());
    anyCrunchFailed = true;
    return true;
}

std::string encodeAndCheck(const Compressor& c, const CrunchCorpus& corpus, Bytes& out,
                           std::size_t& length) {
    if (c.encode(corpus.data, out, length, c.level, corpus.efficiency) != 0)
        return std::string(c.prefix) + " reported an error";
    // Must come before the copy, whose end iterator would otherwise lie beyond `out`.
    if (length > out.size()) return std::string(c.prefix) + " wrote past its bound";
    // The checkers take the encoded size from the vector, and checkCrunched finds the trailer from
    // its end, so they need a copy cut to the exact length rather than the larger buffer.
    const Bytes encoded(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));
    return c.check(corpus.data, encoded, corpus.efficiency);
}

void benchCompressor(benchmark::State& state, Case* k) {
    const Compressor& c = *k->compressor;
    const CrunchCorpus& corpus = *k->corpus;
    Bytes out(c.bound(corpus.data.size()));
    if (!k->checked) {
        k->checked = true;
        k->error = encodeAndCheck(c, corpus, out, k->encodedBytes);
    }
    // Reads the stored error, so later calls for a failed case are skipped as well without
    // encoding again.
    if (skipOnError(state, k->error)) return;
    std::size_t length = 0;
    for ([[maybe_unused]] auto _ : state) {
        // Keeps the compiler from dropping a call whose result is not used; the two lines after it
        // make the written bytes count as observed.
        benchmark::DoNotOptimize(c.encode(corpus.data, out, length, c.level, corpus.efficiency));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(corpus.data.size()));
    state.counters["corpus_bytes"] = static_cast<double>(corpus.data.size());
    state.counters["encoded_bytes"] = static_cast<double>(k->encodedBytes);
    state.counters["efficiency"] = corpus.efficiency;
}

// The corpus is cut into slices small enough for the exact search; level 9
// crunches each slice alone, as the search sees it.
constexpr std::size_t kSliceBytes = 65536;
constexpr std::size_t kSlices = 4;

// Adds up, over the slices, the bits level 9 spends on tokens and the fewest the exact search
// finds with the same width table. Headers, trailers and skipped bits stay out of the first sum.
void benchOptimum(benchmark::State& state, const CrunchCorpus* corpus) {
    int64_t crunchedBits = 0;
    int64_t optimumBits = 0;
    std::size_t slices = 0;
    const std::size_t length = std::min(corpus->data.size(), kSliceBytes);
    for ([[maybe_unused]] auto _ : state) {
        // Reset in each iteration, so the counters describe one pass over the slices however many
        // are run.
        crunchedBits = optimumBits = 0;
        slices = 0;
        // A source no longer than one slice is taken whole.
        const std::size_t size = corpus->data.size();
        const std::size_t count = size <= kSliceBytes ? 1 : kSlices;
        for (; slices < count; ++slices) {
            // Starts lie a quarter of the corpus apart, pulled back where a slice would pass the
            // end. For 1,000,000 bytes they are 0, 250,000, 500,000 and 750,000; for 100,000 bytes
            // they are 0, 25,000, 34,464 and 34,464, so slices of a small corpus overlap or
            // repeat.
            const std::size_t at = std::min(slices * (size / kSlices), size - length);
            const Bytes slice(corpus->data.begin() + static_cast<std::ptrdiff_t>(at),
                              corpus->data.begin() + static_cast<std::ptrdiff_t>(at + length));
            Bytes image(ppCrunchBound(static_cast<uint32_t>(length)));
            uint32_t imageLength = 0;
            if (ppCrunchBuffer(slice.data(), static_cast<uint32_t>(length), image.data(),
                               static_cast<uint32_t>(image.size()), &imageLength,
                               corpus->efficiency, PP_LEVEL_MAX, nullptr, nullptr) != 0) {
                skipOnError(state, "ppCrunchBuffer failed on a slice");
                return;
            }
            // streamBits finds the trailer by counting back from the vector's end, so the unused
            // part of the bound has to go first.
            image.resize(imageLength);
            const int64_t bits = streamBits(image, static_cast<uint32_t>(length));
            if (bits < 0) {
                skipOnError(state, "level 9's image of a slice is not well formed");
                return;
            }
            crunchedBits += bits;
            optimumBits += static_cast<int64_t>(pptest::optimalStreamBits(
                slice.data(), slice.size(), kTables[corpus->efficiency].widths));
        }
    }
    state.counters["slices"] = static_cast<double>(slices);
    state.counters["slice_bytes"] = static_cast<double>(length);
    state.counters["efficiency"] = corpus->efficiency;
    state.counters["level9_bits"] = static_cast<double>(crunchedBits);
    state.counters["optimum_bits"] = static_cast<double>(optimumBits);
}

// The two sources of one crunch-heap benchmark. It owns neither; both are statics of
// registerCrunchBenchmarks.
struct HeapCase {
    uint32_t level;
    const Bytes* large;  // 16,777,215 bytes
    const Bytes* small;  // its first quarter
};

// The peak heap of one ppCrunchBuffer call over what was held before it; -1
// when the call fails.
int64_t crunchPeak(const Bytes& source, Bytes& image, uint32_t level) {
    uint32_t imageLength = 0;
    // The live count is taken as the baseline and the peak reset right before the call, with no
    // allocation between, so the peak read afterwards belongs to the call.
    const vxtest::HeapCounts before = vxtest::heapCounts();
    vxtest::heapResetPeak();
    const int result = ppCrunchBuffer(source.data(), static_cast<uint32_t>(source.size()),
                                      image.data(), static_cast<uint32_t>(image.size()),
                                      &imageLength, PP_EFFICIENCY_BEST, level, nullptr, nullptr);
    const vxtest::HeapCounts after = vxtest::heapCounts();
    // A successful call that leaves more or less heap live than it found also counts as a failure,
    // since its peak would then not be comparable.
    if (result != 0 || after.liveBytes != before.liveBytes) return -1;
    return after.peakBytes - before.liveBytes;
}

void benchCrunchHeap(benchmark::State& state, const HeapCase* h) {
    const Bytes& large = *h->large;
    const Bytes& small = *h->small;
    // Allocated before both measurements, so it belongs to the baseline and not to the peak. Sized
    // for the large source, it serves the small one too.
    Bytes image(ppCrunchBound(static_cast<uint32_t>(large.size())));
    const int64_t smallPeak = crunchPeak(small, image, h->level);
    int64_t largePeak = 0;
    for ([[maybe_unused]] auto _ : state) largePeak = crunchPeak(large, image, h->level);
    if (smallPeak < 0 || largePeak < 0) {
        skipOnError(state, "ppCrunchBuffer failed or kept heap after it returned");
        return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(large.size()));
    state.counters["corpus_bytes"] = static_cast<double>(large.size());
    state.counters["stated_bytes"] =
        ppCrunchMemory(static_cast<uint32_t>(large.size()), h->level, 1);
    state.counters["small_stated_bytes"] =
        ppCrunchMemory(static_cast<uint32_t>(small.size()), h->level, 1);
    // With the scope "none" the measured counters are left out, while the stated ones above are
    // still reported.
    if (std::strcmp(vxtest::heapCountingScope(), "none") != 0) {
        // Two sizes fix the line: bytes per source byte and a fixed part.
        const double perByte = static_cast<double>(largePeak - smallPeak) /
                               static_cast<double>(large.size() - small.size());
        state.counters["peak_heap_bytes"] = static_cast<double>(largePeak);
        state.counters["small_peak_heap_bytes"] = static_cast<double>(smallPeak);
        state.counters["small_corpus_bytes"] = static_cast<double>(small.size());
        state.counters["heap_per_byte"] = perByte;
        // The line's value at size 0. With sizes 1,000 and 250 and peaks 5,000 and 2,000, perByte
        // is 3,000 / 750 = 4 and the fixed part 5,000 - 4 * 1,000 = 1,000.
        state.counters["heap_fixed_bytes"] =
            static_cast<double>(largePeak) - perByte * static_cast<double>(large.size());
    }
}

}  // namespace

void registerCrunchBenchmarks(const std::vector<CrunchCorpus>& corpora,
                              const std::vector<CrunchCorpus>& files) {
    // Registered benchmarks keep pointers to these until the program ends.
    static std::vector<std::unique_ptr<Case>> cases;
    static std::vector<std::unique_ptr<HeapCase>> heapCases;
    for (const CrunchCorpus& corpus : corpora) {
        for (const Compressor& c : kCompressors) {
            // Each Case has its own allocation, so the raw pointer handed to the library stays
            // valid when the vector grows and moves its elements.
            cases.push_back(std::make_unique<Case>(Case{&corpus, &c, false, {}, 0}));
            benchmark::RegisterBenchmark((c.prefix + corpus.name).c_str(), benchCompressor,
                                         cases.back().get())
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const std::vector<CrunchCorpus>* group : {&corpora, &files}) {
        for (const CrunchCorpus& corpus : *group) {
            if (!corpus.optimum) continue;
            // A single iteration is enough because the result is a count of bits, and repeating
            // the exact search would give the same one.
            benchmark::RegisterBenchmark(("optimum/" + corpus.name).c_str(), benchOptimum, &corpus)
                ->Iterations(1)
                ->Repetitions(1)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    // Static because the heap cases point to it during the run, after this function has returned.
    // It is built on the first call, whichever benchmarks are then selected to run.
    static const Bytes large = makeMixed(PP_MAX_DECRUNCHED_SIZE, 0x766F726D6578ull + 11);
    static const Bytes small(large.begin(),
                             large.begin() + static_cast<std::ptrdiff_t>(large.size() / 4));
    for (uint32_t level = PP_LEVEL_MIN; level <= PP_LEVEL_MAX; ++level) {
        heapCases.push_back(std::make_unique<HeapCase>(HeapCase{level, &large, &small}));
        // Appended, not concatenated: i686 GCC 12 warns falsely of an
        // overlapping copy in operator+ here.
        std::string name = "crunch-heap/";
        name.append(std::to_string(level));
        benchmark::RegisterBenchmark(name.c_str(), benchCrunchHeap, heapCases.back().get())
            ->Iterations(1)
            ->Repetitions(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

bool crunchBenchmarksFailed() {
    return anyCrunchFailed;
}

// Asks the linked library at run time, so it can differ from the version of the header compiled
// against.
const char* lzmaVersion() {
    return lzma_version_string();
}

}  // namespace vxbench

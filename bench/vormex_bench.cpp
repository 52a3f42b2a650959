// The vormex benchmark: the decruncher against the bit-by-bit reference
// decoder, zlib's and libdeflate's decoders of the same zlib stream, LZ4's
// block decoder and memcpy of the same size, on generated corpora, all in one
// process; then ppDecrunchFile of the largest entry the format can hold
// against a plain read and write of the same sizes, with the peak heap of one
// call; then the cruncher against zlib and liblzma (crunch_bench.h) and level
// 9 on several threads (thread_bench.h).
//
//   decrunch/<corpus>    ppDecrunchBuffer of the crunched corpus
//   reference/<corpus>   pptest::referenceDecode of the same image
//   inflate/<corpus>     zlib uncompress of the corpus deflated at level 6
//   libdeflate/<corpus>  libdeflate_zlib_decompress of that same stream
//   lz4/<corpus>         LZ4_decompress_safe of the corpus compressed with
//                        LZ4_compress_default
//   memcpy/<corpus>      memcpy of the corpus size
//   file/decrunch       ppDecrunchFile, 16,777,215 bytes of output
//   file/copy           one fread of the crunched file, one fwrite of the output
//
// Throughput is bytes of output per second. Every decoder's output is
// compared with the corpus before it is timed; a mismatch skips that
// benchmark with an error and makes the program exit with 1.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <lz4.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "bench/corpora.h"
#include "bench/crunch_bench.h"
#include "bench/table_bench.h"
#include "bench/thread_bench.h"
#include "tests/support/cruncher.h"
#include "tests/support/heap_counter.h"
#include "tests/support/reference_decoder.h"
#include "vormex/decrunch.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::size_t kCorpusBytes = std::size_t(4) << 20;
// The shapes of the worst-case table are smaller: today's exact parse spends
// up to 100 times longer per byte on them.
constexpr std::size_t kShapeBytes = std::size_t(1) << 20;
constexpr uint64_t kSeed = 0x766F726D6578ull;

struct Corpus {
    std::string name;
    Bytes data;
    Bytes crunched;
    Bytes deflated;
    Bytes lz4Block;
    // Made once, as a program that decodes many streams keeps one.
    libdeflate_decompressor* libdeflate;
    std::string decrunchError;  // empty when the decoder's output matched
    std::string referenceError;
    std::string inflateError;
    std::string libdeflateError;
    std::string lz4Error;
};

struct FileCase {
    std::filesystem::path folder;
    std::string source;       // the crunched file
    std::string destination;  // written by both file benchmarks
    Bytes data;               // what the crunched file decrunches to
    uint32_t crunchedBytes;
    std::string error;
};

// Set when a benchmark found wrong output or a failed call; main exits with 1.
bool anyBenchmarkFailed = false;

Bytes deflateLevel6(const Bytes& data) {
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    Bytes out(length);
    if (compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), 6) != Z_OK)
        return {};
    out.resize(length);
    return out;
}

Bytes lz4Compress(const Bytes& data) {
    const int bound = LZ4_compressBound(static_cast<int>(data.size()));
    if (bound <= 0) return {};
    Bytes out(static_cast<std::size_t>(bound));
    const int length = LZ4_compress_default(reinterpret_cast<const char*>(data.data()),
                                            reinterpret_cast<char*>(out.data()),
                                            static_cast<int>(data.size()), bound);
    if (length <= 0) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

using Decoder = int (*)(const Corpus&, Bytes&);

int decrunchInto(const Corpus& c, Bytes& out) {
    ppDecrunchBuffer(c.crunched.data(), out.data(), static_cast<uint32_t>(c.crunched.size()),
                     static_cast<uint32_t>(out.size()));
    return 0;
}

int referenceInto(const Corpus& c, Bytes& out) {
    return pptest::referenceDecode(c.crunched.data(), out.data(),
                                   static_cast<uint32_t>(c.crunched.size()),
                                   static_cast<uint32_t>(out.size()));
}

int inflateInto(const Corpus& c, Bytes& out) {
    uLongf length = static_cast<uLongf>(out.size());
    const int result =
        uncompress(out.data(), &length, c.deflated.data(), static_cast<uLong>(c.deflated.size()));
    return result == Z_OK && length == out.size() ? 0 : 1;
}

int libdeflateInto(const Corpus& c, Bytes& out) {
    std::size_t length = 0;
    const libdeflate_result result = libdeflate_zlib_decompress(
        c.libdeflate, c.deflated.data(), c.deflated.size(), out.data(), out.size(), &length);
    return result == LIBDEFLATE_SUCCESS && length == out.size() ? 0 : 1;
}

int lz4Into(const Corpus& c, Bytes& out) {
    const int length = LZ4_decompress_safe(
        reinterpret_cast<const char*>(c.lz4Block.data()), reinterpret_cast<char*>(out.data()),
        static_cast<int>(c.lz4Block.size()), static_cast<int>(out.size()));
    return length >= 0 && static_cast<std::size_t>(length) == out.size() ? 0 : 1;
}

int copyInto(const Corpus& c, Bytes& out) {
    std::memcpy(out.data(), c.data.data(), out.size());
    return 0;
}

// Decodes once into a buffer filled with a pattern and compares with the
// corpus; the result is empty when they match.
std::string checkDecoder(const Corpus& c, Decoder decode, const char* what) {
    Bytes out(c.data.size(), 0xA5);
    const int result = decode(c, out);
    if (result != 0) return std::string(what) + " reported an error";
    if (out != c.data) return std::string(what) + " gave wrong bytes";
    return {};
}

Corpus prepareCorpus(std::string name, Bytes data, const pptest::CrunchOptions& options) {
    Corpus c{std::move(name), std::move(data), {}, {}, {}, nullptr, {}, {}, {}, {}, {}};
    c.crunched = pptest::crunch(c.data, options);
    c.deflated = deflateLevel6(c.data);
    c.lz4Block = lz4Compress(c.data);
    c.libdeflate = libdeflate_alloc_decompressor();
    c.decrunchError = checkDecoder(c, decrunchInto, "ppDecrunchBuffer");
    c.referenceError = checkDecoder(c, referenceInto, "the reference decoder");
    c.inflateError = c.deflated.empty() ? "compress2 failed" : checkDecoder(c, inflateInto, "zlib");
    c.libdeflateError = c.deflated.empty()        ? "compress2 failed"
                        : c.libdeflate == nullptr ? "libdeflate_alloc_decompressor failed"
                                                  : checkDecoder(c, libdeflateInto, "libdeflate");
    c.lz4Error =
        c.lz4Block.empty() ? "LZ4_compress_default failed" : checkDecoder(c, lz4Into, "LZ4");
    return c;
}

void setSizeCounters(benchmark::State& state, const Corpus& c) {
    state.counters["corpus_bytes"] = static_cast<double>(c.data.size());
    state.counters["crunched_bytes"] = static_cast<double>(c.crunched.size());
    state.counters["zlib_bytes"] = static_cast<double>(c.deflated.size());
    state.counters["lz4_bytes"] = static_cast<double>(c.lz4Block.size());
}

bool skipOnError(benchmark::State& state, const std::string& error) {
    if (error.empty()) return false;
    state.SkipWithError(error.c_str());
    anyBenchmarkFailed = true;
    return true;
}

// Times one decoder on one corpus; `error` is what its check found.
void benchDecoder(benchmark::State& state, const Corpus* c, Decoder decode,
                  const std::string* error) {
    if (skipOnError(state, *error)) return;
    Bytes out(c->data.size());
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(decode(*c, out));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(c->data.size()));
    setSizeCounters(state, *c);
}

bool writeFile(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), bytes.size(), 1, f) == 1;
    return std::fclose(f) == 0 && written;
}

bool readFile(const std::string& path, Bytes& bytes) {
    bytes.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) != 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    return std::fclose(f) == 0;
}

// A fresh folder under the system's temporary folder.
std::filesystem::path makeTempFolder() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    for (unsigned i = 0; i < 1000; ++i) {
        std::filesystem::path folder = base / ("vormex-bench-" + std::to_string(i));
        if (std::filesystem::create_directory(folder, ec)) return folder;
    }
    return {};
}

FileCase prepareFileCase() {
    FileCase f{};
    f.data = vxbench::makeMixed(PP_MAX_DECRUNCHED_SIZE, kSeed + 7);
    const Bytes crunched = pptest::crunch(f.data);
    f.crunchedBytes = static_cast<uint32_t>(crunched.size());
    f.folder = makeTempFolder();
    if (f.folder.empty()) {
        f.error = "no temporary folder";
        return f;
    }
    f.source = (f.folder / "large.pp").string();
    f.destination = (f.folder / "large.out").string();
    if (!writeFile(f.source, crunched)) f.error = "cannot write the crunched file";
    return f;
}

void setFileCounters(benchmark::State& state, const FileCase& f) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(f.data.size()));
    state.counters["corpus_bytes"] = static_cast<double>(f.data.size());
    state.counters["crunched_bytes"] = f.crunchedBytes;
}

// ppDecrunchFile of the largest entry. One call outside the timing checks the
// output and measures the call's peak heap.
void benchFileDecrunch(benchmark::State& state, const FileCase* f) {
    if (skipOnError(state, f->error)) return;
    const vxtest::HeapCounts before = vxtest::heapCounts();
    vxtest::heapResetPeak();
    const int result = ppDecrunchFile(f->source.c_str(), f->destination.c_str());
    const vxtest::HeapCounts after = vxtest::heapCounts();
    Bytes written;
    if (result != 0) {
        skipOnError(state, "ppDecrunchFile returned " + std::to_string(result));
        return;
    }
    if (!readFile(f->destination, written) || written != f->data) {
        skipOnError(state, "ppDecrunchFile wrote wrong bytes");
        return;
    }
    for ([[maybe_unused]] auto _ : state) {
        if (ppDecrunchFile(f->source.c_str(), f->destination.c_str()) != 0) {
            skipOnError(state, "ppDecrunchFile failed");
            return;
        }
    }
    setFileCounters(state, *f);
    if (std::strcmp(vxtest::heapCountingScope(), "none") != 0) {
        const int64_t peak = after.peakBytes - before.liveBytes;
        const int64_t buffers =
            static_cast<int64_t>(f->crunchedBytes) + static_cast<int64_t>(f->data.size());
        state.counters["peak_heap_bytes"] = static_cast<double>(peak);
        state.counters["peak_heap_over_buffers"] = static_cast<double>(peak - buffers);
        state.counters["allocations"] = static_cast<double>(after.allocations - before.allocations);
        state.counters["heap_left_after"] = static_cast<double>(after.liveBytes - before.liveBytes);
    }
}

// The floor of any file-to-file decrunch: read the crunched file whole in one
// read, write the output whole in one write, into buffers that are ready.
void benchFileCopy(benchmark::State& state, const FileCase* f) {
    if (skipOnError(state, f->error)) return;
    Bytes image(f->crunchedBytes);
    const Bytes& output = f->data;
    for ([[maybe_unused]] auto _ : state) {
        std::FILE* in = std::fopen(f->source.c_str(), "rb");
        const bool read = in != nullptr && std::fread(image.data(), image.size(), 1, in) == 1;
        if (in != nullptr) std::fclose(in);
        std::FILE* out = std::fopen(f->destination.c_str(), "wb");
        const bool written =
            out != nullptr && std::fwrite(output.data(), output.size(), 1, out) == 1;
        const bool closed = out != nullptr && std::fclose(out) == 0;
        if (!read || !written || !closed) {
            skipOnError(state, "the plain copy failed");
            return;
        }
    }
    setFileCounters(state, *f);
}

void registerCorpus(const Corpus& c) {
    struct Kind {
        const char* prefix;
        Decoder decode;
        const std::string* error;
    };
    const Kind kinds[] = {
        {"decrunch/", decrunchInto, &c.decrunchError},
        {"reference/", referenceInto, &c.referenceError},
        {"inflate/", inflateInto, &c.inflateError},
        {"libdeflate/", libdeflateInto, &c.libdeflateError},
        {"lz4/", lz4Into, &c.lz4Error},
        {"memcpy/", copyInto, nullptr},
    };
    static const std::string kNoError;
    for (const Kind& k : kinds) {
        benchmark::RegisterBenchmark((k.prefix + c.name).c_str(), benchDecoder, &c, k.decode,
                                     k.error != nullptr ? k.error : &kNoError)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // --optimum_file=PATH, this program's own option, may come more than once:
    // level 9 against the exact optimum on that file, at the best table.
    std::vector<vxbench::CrunchCorpus> files;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        constexpr std::string_view kOption = "--optimum_file=";
        const std::string_view arg = argv[i];
        if (arg.substr(0, kOption.size()) != kOption) {
            argv[kept++] = argv[i];
            continue;
        }
        const std::string path(arg.substr(kOption.size()));
        Bytes data;
        if (!readFile(path, data) || data.size() > PP_MAX_DECRUNCHED_SIZE) {
            std::fprintf(stderr, "vormex_bench: %s: cannot be read whole, or too large\n",
                         path.c_str());
            return 1;
        }
        files.push_back(vxbench::CrunchCorpus{"file:" + path, std::move(data),
                                              uint32_t{PP_EFFICIENCY_BEST}, true});
    }
    argc = kept;
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    pptest::CrunchOptions narrow;
    narrow.widths[0] = narrow.widths[1] = narrow.widths[2] = narrow.widths[3] = 9;
    // In noise the few usable matches are the most recent candidates; deeper
    // chains hold only offsets too far to code and give the same image, ten
    // times slower.
    pptest::CrunchOptions shallow;
    shallow.searchDepth = 4;
    // The benchmarks point at these; they live until main returns.
    const Corpus corpora[] = {
        prepareCorpus("text", vxbench::makeText(kCorpusBytes, kSeed), {}),
        prepareCorpus("text-9999", vxbench::makeText(kCorpusBytes, kSeed), narrow),
        prepareCorpus("struct", vxbench::makeRecords(kCorpusBytes, kSeed + 1), {}),
        prepareCorpus("source", vxbench::makeSource(kCorpusBytes, kSeed + 3), {}),
        prepareCorpus("noise", vxbench::makeNoise(kCorpusBytes, kSeed + 2), shallow),
    };
    // The same bytes for the cruncher: every corpus at the best table, the
    // narrow one at the fast table.
    std::vector<vxbench::CrunchCorpus> crunchCorpora;
    for (const Corpus& c : corpora) {
        crunchCorpora.push_back(vxbench::CrunchCorpus{
            c.name, c.data,
            c.name == "text-9999" ? uint32_t{PP_EFFICIENCY_FAST} : uint32_t{PP_EFFICIENCY_BEST},
            true});
    }
    // The shapes that cost the exact parse most, for the cruncher only, at
    // the best table, whose windows the periods straddle.
    const auto shape = [&](std::string name, Bytes data) {
        crunchCorpora.push_back(
            vxbench::CrunchCorpus{std::move(name), std::move(data), PP_EFFICIENCY_BEST, false});
    };
    shape("runs", vxbench::makeRuns(kShapeBytes, kSeed + 20));
    shape("padded", vxbench::makePaddedRecords(kShapeBytes, 256, kSeed + 21));
    for (uint32_t window : {512u, 1024u, 4096u, 8192u})
        shape("period-" + std::to_string(window),
              vxbench::makePeriods(kShapeBytes, window, kSeed + window));
    shape("disk", vxbench::makeDiskImage(kShapeBytes, kSeed + 22));
    const FileCase file = prepareFileCase();

    benchmark::AddCustomContext("heap_counting", vxtest::heapCountingScope());
    benchmark::AddCustomContext("zlib_version", zlibVersion());
    benchmark::AddCustomContext("libdeflate_version", LIBDEFLATE_VERSION_STRING);
    benchmark::AddCustomContext("lz4_version", LZ4_versionString());
    benchmark::AddCustomContext("lzma_version", vxbench::lzmaVersion());
    for (const Corpus& c : corpora) registerCorpus(c);
    benchmark::RegisterBenchmark("file/decrunch", benchFileDecrunch, &file)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("file/copy", benchFileCopy, &file)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    vxbench::registerCrunchBenchmarks(crunchCorpora, files);
    vxbench::registerThreadBenchmarks(crunchCorpora);
    // The table for each file, on the corpora that take the best table.
    std::vector<vxbench::CrunchCorpus> tableCorpora;
    for (const vxbench::CrunchCorpus& c : crunchCorpora) {
        if (c.efficiency == PP_EFFICIENCY_BEST) tableCorpora.push_back(c);
    }
    vxbench::registerTableBenchmarks(tableCorpora);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (const Corpus& c : corpora) libdeflate_free_decompressor(c.libdeflate);
    std::error_code ec;
    if (!file.folder.empty()) std::filesystem::remove_all(file.folder, ec);
    return anyBenchmarkFailed || vxbench::crunchBenchmarksFailed() ||
                   vxbench::threadBenchmarksFailed() || vxbench::tableBenchmarksFailed()
               ? 1
               : 0;
}

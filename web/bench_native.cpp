// The native side of web/bench.mjs: times ppCrunchBuffer with the best table
// at levels 1 and 9 and the checked decoder on the level-9 image of one
// file, the same calls that the WebAssembly module makes, and prints the
// fastest of REPEATS runs of each after one warm-up, in milliseconds, as one
// JSON object. Given THREADS, it times level 9 alone on that many threads
// (ppCrunchBufferThreads, 0 for every processor) instead.
//   bench_native FILE REPEATS [THREADS]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "decrunch/decruncher.h"
#include "vormex/crunch.h"

namespace {

std::vector<unsigned char> readWhole(const char* path) {
    std::vector<unsigned char> bytes;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return bytes;
    unsigned char block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) {
        bytes.insert(bytes.end(), block, block + n);
    }
    std::fclose(file);
    return bytes;
}

template <class Work>
double fastest(int repeats, Work work) {
    work();
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        if (took.count() < best) best = took.count();
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: bench_native FILE REPEATS [THREADS]\n");
        return 2;
    }
    const std::vector<unsigned char> source = readWhole(argv[1]);
    const int repeats = std::atoi(argv[2]);
    const auto length = static_cast<uint32_t>(source.size());
    std::vector<unsigned char> image(ppCrunchBound(length));
    uint32_t imageLength = 0;
    int failures = 0;
    const auto crunchAt = [&](uint32_t level) {
        failures +=
            ppCrunchBuffer(source.data(), length, image.data(), static_cast<uint32_t>(image.size()),
                           &imageLength, PP_EFFICIENCY_BEST, level, nullptr, nullptr) != 0;
    };
    if (argc == 4) {
        const auto threads = static_cast<uint32_t>(std::atoi(argv[3]));
        const double threaded = fastest(repeats, [&] {
            failures +=
                ppCrunchBufferThreads(source.data(), length, image.data(),
                                      static_cast<uint32_t>(image.size()), &imageLength,
                                      PP_EFFICIENCY_BEST, 9, threads, nullptr, nullptr) != 0;
        });
        std::printf("{\"crunch9threads\": %.3f, \"image\": %u}\n", threaded, imageLength);
        return failures == 0 ? 0 : 1;
    }
    const double level1 = fastest(repeats, [&] { crunchAt(1); });
    const double level9 = fastest(repeats, [&] { crunchAt(9); });
    std::vector<unsigned char> output(length > 0 ? length : 1);
    const double decrunch = fastest(repeats, [&] {
        failures += vormex::decodeImage(image.data(), output.data(), imageLength, length) != 0;
    });
    std::printf("{\"crunch1\": %.3f, \"crunch9\": %.3f, \"decrunch\": %.3f, \"image\": %u}\n",
                level1, level9, decrunch, imageLength);
    return failures == 0 ? 0 : 1;
}

// Decrunches a crunched file made by another program through the installed
// shared library, in memory and file to file, and crunches the original with
// a progress callback; from C++, so that the header's linkage and the
// library's private C++ runtime are tried beside the program's own. Built
// with nothing but what pkg-config says about vormex.
//   round_trip_cpp ORIGINAL CRUNCHED OUTPUT  (OUTPUT is written: CRUNCHED decrunched)
#include <vormex/pp.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

int failures = 0;

void check(bool condition, const std::string& what) {
    if (!condition) {
        std::cerr << "round_trip_cpp: " << what << '\n';
        ++failures;
    }
}

std::vector<unsigned char> readWhole(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Progress {
    int calls = 0;
    uint32_t last = 0;
    bool monotonic = true;
    bool stop = false;  // says stop at the first call
};

int VORMEX_API onProgress(void* context, uint32_t bytesDone) {
    auto* progress = static_cast<Progress*>(context);
    if (bytesDone < progress->last) progress->monotonic = false;
    progress->last = bytesDone;
    ++progress->calls;
    return progress->stop ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: round_trip_cpp ORIGINAL CRUNCHED OUTPUT\n";
        return 2;
    }
    const std::vector<unsigned char> original = readWhole(argv[1]);
    const auto length = static_cast<uint32_t>(original.size());
    if (original.empty()) {
        std::cerr << "round_trip_cpp: cannot read " << argv[1] << '\n';
        return 2;
    }

    uint32_t size = 0;
    check(ppGetUSizeFromFile(argv[2], &size) == 1 && size == length,
          "the crunched file's trailer names " + std::to_string(size) + " bytes");

    unsigned char* loaded = nullptr;
    uint32_t loadedLength = 0;
    const int loadResult = ppLoadFile(argv[2], &loaded, &loadedLength);
    const std::unique_ptr<unsigned char, void (*)(unsigned char*)> owner(
        loaded, [](unsigned char* buffer) { ppFreeBuffer(buffer, 0); });
    check(loadResult == PPERR_OK &&
              std::vector<unsigned char>(loaded, loaded + loadedLength) == original,
          "ppLoadFile gives " + std::to_string(loadResult) + " and not the original");

    check(ppDecrunchFile(argv[2], argv[3]) == PPERR_OK, "ppDecrunchFile fails");
    check(ppDecrunchFile(argv[1], argv[3]) == PPERR_NOTPP,
          "a file that is not crunched is not refused");
    check(readWhole(argv[3]) == original, "a refused ppDecrunchFile touched the destination");

    std::vector<unsigned char> image(ppCrunchBound(length));
    uint32_t imageLength = 0;
    Progress progress;
    const int crunchResult =
        ppCrunchBuffer(original.data(), length, image.data(), static_cast<uint32_t>(image.size()),
                       &imageLength, PP_EFFICIENCY_GOOD, 5, onProgress, &progress);
    check(crunchResult == PPERR_OK, "ppCrunchBuffer gives " + std::to_string(crunchResult));
    check(progress.calls >= 1 && progress.last == length && progress.monotonic,
          "progress: " + std::to_string(progress.calls) + " calls, last " +
              std::to_string(progress.last));
    std::vector<unsigned char> back(length);
    ppDecrunchBuffer(image.data(), back.data(), imageLength, length);
    check(back == original, "the image crunched with progress does not decrunch to the original");

    // Past 1 MiB the callback is called before the end, so a stop there is
    // a stop of unfinished work.
    std::vector<unsigned char> large(3u << 19);
    uint32_t seed = 1;
    for (auto& byte : large) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<unsigned char>('a' + (seed >> 16) % 16);
    }
    std::vector<unsigned char> largeImage(ppCrunchBound(static_cast<uint32_t>(large.size())));
    Progress stopping;
    stopping.stop = true;
    check(ppCrunchBuffer(large.data(), static_cast<uint32_t>(large.size()), largeImage.data(),
                         static_cast<uint32_t>(largeImage.size()), &imageLength, PP_EFFICIENCY_FAST,
                         PP_LEVEL_MIN, onProgress, &stopping) == PPERR_ABORTED,
          "a progress callback that says stop does not stop the work");
    check(stopping.calls == 1, "the work went on after the callback said stop");

    if (failures == 0) std::cout << "round_trip_cpp: " << length << " bytes back\n";
    return failures == 0 ? 0 : 1;
}

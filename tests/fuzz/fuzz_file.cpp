// Fuzzes the file operations: the input is written to a file in the
// temporary folder and every operation is run on it. Their answers must agree
// with each other and with the bytes of the file: the magic decides
// ppIsPPFile and ppGetUSizeFromFile, the trailer gives the size, the
// reference decoder decides whether ppLoadFile succeeds and what it gives,
// and ppDecrunchFile succeeds exactly when ppLoadFile does, writing the same
// bytes, and creates no destination otherwise.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/reference_decoder.h"
#include "vormex/decrunch.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMaxDecrunchedSize = 1u << 20;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_file: %s\n", what);
    std::abort();
}

void check(bool condition, const char* what) {
    if (!condition) fail(what);
}

std::string tempPath(const char* suffix) {
    return (fs::temp_directory_path() / ("vormex-fuzz-file-" + std::to_string(getpid()) + suffix))
        .string();
}

bool writeWhole(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = size == 0 || std::fwrite(data, size, 1, f) == 1;
    return std::fclose(f) == 0 && written;
}

bool readWhole(const std::string& path, std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    bytes.clear();
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool magic = size >= 4 && std::memcmp(data, "PP20", 4) == 0;
    const uint32_t trailerSize =
        magic ? (uint32_t{data[size - 4]} << 16) | (uint32_t{data[size - 3]} << 8) | data[size - 2]
              : 0;

    // A trailer may ask for up to 16 MiB, which the sanitizer's allocator
    // makes slow to allocate four times per input; the operations treat all
    // sizes alike, so inputs asking for more than 1 MiB are passed over (the
    // test programs load the largest size).
    if (trailerSize > kMaxDecrunchedSize) return 0;

    const std::string source = tempPath(".pp");
    const std::string destination = tempPath(".out");
    if (!writeWhole(source, data, size)) fail("cannot write the input file");
    std::remove(destination.c_str());

    check(ppIsPPFile(source.c_str()) == (magic ? 1 : 0), "ppIsPPFile disagrees with the magic");
    constexpr uint32_t kUntouched = 0xDEADBEEFu;
    uint32_t fileSize = kUntouched;
    check(ppGetUSizeFromFile(source.c_str(), &fileSize) == (magic ? 1 : 0),
          "ppGetUSizeFromFile disagrees with the magic");
    check(fileSize == (magic ? trailerSize : kUntouched), "ppGetUSizeFromFile size");
    uint32_t memorySize = kUntouched;
    check(ppGetUSize(data, static_cast<uint32_t>(size), &memorySize) == (magic ? 1 : 0),
          "ppGetUSize disagrees with the magic");
    check(memorySize == fileSize, "ppGetUSize and ppGetUSizeFromFile differ");

    // What the load must give. The reference's buffer is not cleared: a
    // trailer may ask for 16 MiB, of which a damaged stream fills little.
    int expected = PPERR_NOTPP;
    auto* decrunched = static_cast<uint8_t*>(std::malloc(trailerSize));
    if (magic && size < PP_MIN_IMAGE_LENGTH) {
        expected = PPERR_DATA;
    } else if (magic) {
        expected =
            pptest::referenceDecode(data, decrunched, static_cast<uint32_t>(size), trailerSize);
    }

    unsigned char untouchedByte = 0;
    unsigned char* buffer = &untouchedByte;
    uint32_t loadedSize = kUntouched;
    const int loaded = ppLoadFile(source.c_str(), &buffer, &loadedSize);
    check(loaded == expected, "ppLoadFile result");
    if (loaded == 0) {
        check(loadedSize == trailerSize, "ppLoadFile size");
        check(trailerSize == 0 || std::memcmp(buffer, decrunched, trailerSize) == 0,
              "ppLoadFile bytes differ from the reference");
        ppFreeBuffer(buffer, 0);
    } else {
        check(buffer == &untouchedByte && loadedSize == kUntouched,
              "ppLoadFile stored outputs on failure");
    }

    const int written = ppDecrunchFile(source.c_str(), destination.c_str());
    check(written == loaded, "ppDecrunchFile and ppLoadFile differ");
    std::vector<uint8_t> output;
    const bool exists = readWhole(destination, output);
    if (written == 0) {
        check(exists && output.size() == trailerSize &&
                  (trailerSize == 0 || std::memcmp(output.data(), decrunched, trailerSize) == 0),
              "ppDecrunchFile wrote other bytes");
    } else {
        check(!exists, "ppDecrunchFile created a destination after a failed load");
    }

    std::free(decrunched);
    std::remove(destination.c_str());
    std::remove(source.c_str());
    return 0;
}

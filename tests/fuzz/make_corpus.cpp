// Writes the fuzzers' seed corpus: a few tiny crunched images made by the
// test cruncher, with several width tables and skip counts.
//   fuzz_make_corpus DIR   (writes DIR/fuzz_decrunch/ and DIR/fuzz_file/)
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/cruncher.h"

namespace {

namespace fs = std::filesystem;

struct Seed {
    const char* name;
    std::string data;
    unsigned char widths[4];
    unsigned char skipCount;
};

bool writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), bytes.size(), 1, f) == 1;
    return std::fclose(f) == 0 && written;
}

// Printable bytes without repeats that a match could take, around a short
// repeat: long literal runs, each followed by a match, in a stream long
// enough for the fast loop and the vector path.
std::string longRuns() {
    std::string text;
    uint32_t x = 12345;
    const auto unique = [&](int n) {
        for (int i = 0; i < n; ++i) {
            x = x * 1103515245u + 12345u;
            text += static_cast<char>(33 + (x >> 16) % 94);
        }
    };
    unique(110);
    text += "ABCABCABCABC";
    unique(110);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const Seed seeds[] = {
        {"abc", "ABCABCABC", {1, 2, 3, 4}, 3},
        {"text", "the file of the archive is the file of the entry", {9, 10, 12, 13}, 0},
        {"repeats", "aaaaaaaaaaaabababababababcabcabcabcxxxxxxxxxxxxxxxxxxx", {4, 5, 6, 5}, 9},
        {"literals", "q8#Zp!r@", {9, 10, 12, 13}, 1},
        {"zero-widths", "zzzzzzzzzzyyyyyyyyyyzzzz", {0, 0, 0, 0}, 8},
        {"wide", "wide widths wide widths wide", {15, 20, 24, 33}, 17},
        {"empty", "", {9, 10, 12, 13}, 0},
        {"long-runs", longRuns(), {9, 10, 12, 13}, 5},
    };
    const fs::path root = argv[1];
    for (const char* target : {"fuzz_decrunch", "fuzz_file"}) {
        fs::create_directories(root / target);
    }
    for (const Seed& seed : seeds) {
        pptest::CrunchOptions options;
        for (int k = 0; k < 4; ++k) options.widths[k] = seed.widths[k];
        options.skipCount = seed.skipCount;
        options.padding = 0xFF;
        const std::vector<uint8_t> image = pptest::crunch(
            reinterpret_cast<const uint8_t*>(seed.data.data()), seed.data.size(), options);
        // fuzz_decrunch takes the decrunched size in front of the image.
        std::vector<uint8_t> sized = {0, 0, static_cast<uint8_t>(seed.data.size())};
        sized.insert(sized.end(), image.begin(), image.end());
        if (!writeFile(root / "fuzz_decrunch" / seed.name, sized) ||
            !writeFile(root / "fuzz_file" / seed.name, image)) {
            std::fprintf(stderr, "cannot write the seed %s\n", seed.name);
            return 1;
        }
    }
    if (!writeFile(root / "fuzz_file" / "magic-only", {0x50, 0x50, 0x32, 0x30})) return 1;
    return 0;
}

// Writes the files that the Double Commander tests open, from one original:
//   doublecmd_samples ORIGINAL OUTDIR
// OUTDIR/NAME.pp     the original crunched by the test cruncher, NAME being the
//                    original's name without its extension
// OUTDIR/NAME-fast.pp the original crunched with the fast table 9 9 9 9, so
//                    that a case can tell an image that kept its table from
//                    one crunched again with another (bytes 4 to 7)
// OUTDIR/damaged.pp  the same image with all but one byte of its bit stream
//                    cut away: it begins with "PP20" and ends in the trailer,
//                    so it opens and lists, but cannot be decrunched
// OUTDIR/plain.pp    the original itself, which is not crunched
// Each file is checked against the library before the program ends, so a
// test never runs on a sample that is not what its name says.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decrunch/pp.h"
#include "tests/support/cruncher.h"

namespace {

namespace fs = std::filesystem;

// Magic and offset widths at the front, size and skip count at the back.
constexpr std::size_t kHeadLength = 8;
constexpr std::size_t kTrailerLength = 4;
constexpr unsigned char kFastWidths[4] = {9, 9, 9, 9};

bool readBytes(const fs::path& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

// 0 when the library decrunches `path` to exactly `expected`, else its result
// (or -1 for bytes that differ).
int decrunchResult(const fs::path& path, const std::vector<uint8_t>& expected) {
    unsigned char* buffer = nullptr;
    uint32_t size = 0;
    const int result = ppLoadFile(path.string().c_str(), &buffer, &size);
    if (result != 0) return result;
    const bool same = std::vector<uint8_t>(buffer, buffer + size) == expected;
    ppFreeBuffer(buffer, size);
    return same ? 0 : -1;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "doublecmd_samples: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: doublecmd_samples ORIGINAL OUTDIR\n");
        return 2;
    }
    const fs::path original = argv[1];
    const fs::path outDir = argv[2];
    std::vector<uint8_t> data;
    if (!readBytes(original, data)) return fail(original.string() + ": cannot read");
    if (data.size() < 16) return fail(original.string() + ": too short to be damaged usefully");
    std::error_code error;
    fs::create_directories(outDir, error);
    if (error) return fail(outDir.string() + ": " + error.message());

    const std::vector<uint8_t> image = pptest::crunch(data);
    pptest::CrunchOptions fastTable;
    std::copy(std::begin(kFastWidths), std::end(kFastWidths), fastTable.widths);
    const std::vector<uint8_t> fastImage = pptest::crunch(data, fastTable);
    std::vector<uint8_t> damaged(image.begin(), image.begin() + kHeadLength + 1);
    damaged.insert(damaged.end(), image.end() - kTrailerLength, image.end());

    const fs::path crunched = outDir / original.stem().concat(".pp");
    const fs::path fast = outDir / original.stem().concat("-fast.pp");
    const fs::path cut = outDir / "damaged.pp";
    const fs::path plain = outDir / "plain.pp";
    if (!writeBytes(crunched, image) || !writeBytes(fast, fastImage) || !writeBytes(cut, damaged) ||
        !writeBytes(plain, data)) {
        return fail(outDir.string() + ": cannot write the samples");
    }

    if (decrunchResult(crunched, data) != 0) return fail(crunched.string() + " does not decrunch");
    if (decrunchResult(fast, data) != 0) return fail(fast.string() + " does not decrunch");
    if (!std::equal(std::begin(kFastWidths), std::end(kFastWidths), fastImage.begin() + 4) ||
        std::equal(image.begin() + 4, image.begin() + kHeadLength, fastImage.begin() + 4)) {
        return fail(fast.string() + " does not have the fast table, or NAME.pp has it too");
    }
    if (decrunchResult(cut, data) != PPERR_DATA) return fail(cut.string() + " is not damaged");
    if (ppIsPPFile(plain.string().c_str()) != 0) return fail(plain.string() + " looks crunched");
    std::printf(
        "%s: %zu bytes crunched to %zu (%zu with the fast table); damaged.pp: %zu bytes; "
        "plain.pp\n",
        crunched.string().c_str(), data.size(), image.size(), fastImage.size(), damaged.size());
    return 0;
}

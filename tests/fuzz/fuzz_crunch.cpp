// Fuzzes the cruncher: the first input byte picks the table (its value
// modulo 5) and the level (1 + its value / 5 modulo 9), the rest is the
// source; from kOwnTable up, the level is 1 + (value - kOwnTable) modulo 9
// and the next four bytes give a table of any widths (each 1 + its value
// modulo 16). The image must come out (the source is never too large here),
// be no longer than the bound, a whole number of words with the table's
// widths, and decrunch to the source with the project's decoder and with
// the bit-by-bit reference decoder. Every buffer is a heap block of exactly
// its size, so the sanitizers see any access outside one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decrunch/decruncher.h"
#include "decrunch/format.h"
#include "tests/support/reference_decoder.h"
#include "vormex/crunch.h"

namespace {

[[noreturn]] void fail(const char* what, uint32_t efficiency, uint32_t level, uint32_t size) {
    std::fprintf(stderr, "fuzz_crunch: %s (efficiency %u, level %u, %u bytes)\n", what, efficiency,
                 level, size);
    std::abort();
}

constexpr vormex::format::WidthTable kTables[] = {vormex::format::kFast, vormex::format::kMediocre,
                                                  vormex::format::kGood, vormex::format::kVeryGood,
                                                  vormex::format::kBest};

constexpr uint8_t kOwnTable = 225;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool own = data[0] >= kOwnTable;
    if (own && size < 5) return 0;
    // 5 stands for a table of the input's own.
    const uint32_t efficiency = own ? 5 : data[0] % 5u;
    const uint32_t level = own ? 1 + (data[0] - kOwnTable) % 9u : 1 + (data[0] / 5u) % 9u;
    vormex::format::WidthTable table = own ? vormex::format::WidthTable{} : kTables[efficiency];
    for (std::size_t k = 0; own && k < 4; ++k)
        table.widths[k] = static_cast<unsigned char>(1 + data[1 + k] % 16);
    const std::size_t skip = own ? 5 : 1;
    const auto n = static_cast<uint32_t>(size - skip);

    auto* source = static_cast<uint8_t*>(std::malloc(n));
    if (n != 0) std::memcpy(source, data + skip, n);
    const uint32_t bound = ppCrunchBound(n);
    auto* image = static_cast<uint8_t*>(std::malloc(bound));
    uint32_t length = 0;
    const int status =
        own ? ppCrunchBufferWidths(source, n, image, bound, &length, table.widths, level, nullptr,
                                   nullptr)
            : ppCrunchBuffer(source, n, image, bound, &length, efficiency, level, nullptr, nullptr);
    if (status != PPERR_OK) fail("crunching failed", efficiency, level, n);
    if (length > bound || length % 4 != 0 || length < PP_MIN_IMAGE_LENGTH)
        fail("image length", efficiency, level, n);
    if (std::memcmp(image + 4, table.widths, 4) != 0 || image[length - 1] >= 8)
        fail("image header or skip count", efficiency, level, n);

    auto* fast = static_cast<uint8_t*>(std::malloc(n));
    auto* reference = static_cast<uint8_t*>(std::malloc(n));
    if (vormex::decodeImage(image, fast, length, n) != 0)
        fail("decoder refused", efficiency, level, n);
    if (pptest::referenceDecode(image, reference, length, n) != 0)
        fail("reference decoder refused", efficiency, level, n);
    if (n != 0 && (std::memcmp(fast, source, n) != 0 || std::memcmp(reference, source, n) != 0))
        fail("decrunched bytes differ", efficiency, level, n);

    std::free(reference);
    std::free(fast);
    std::free(image);
    std::free(source);
    return 0;
}

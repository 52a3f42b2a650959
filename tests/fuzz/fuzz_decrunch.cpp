// Fuzzes the decruncher against the bit-by-bit reference decoder, on every
// path that this processor has (scalar, SSE2, SSSE3, AVX2 literal runs) and through
// decodeImage's own choice. Built once with the native bit buffer and once
// with the 32-bit buffer of the i686 module (fuzz_decrunch_word32).
//
// Input: three bytes of decrunched size, most significant first (capped at
// kMaxDecrunchedSize), then the crunched image. Image and destination sit in
// heap buffers of exactly their sizes, so the sanitizer sees any access
// outside them. Every path must give the reference's status and, for a
// well-formed image, its bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decrunch/decruncher.h"
#include "tests/support/reference_decoder.h"

namespace {

// Beyond what an input of a few kilobytes can decrunch to.
constexpr uint32_t kMaxDecrunchedSize = 1u << 18;

[[noreturn]] void fail(const char* what, int path, int fast, int reference, uint32_t size) {
    std::fprintf(stderr, "fuzz_decrunch: %s (path %d, fast %d, reference %d, size %u)\n", what,
                 path, fast, reference, size);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint32_t wanted = (uint32_t{data[0]} << 16) | (uint32_t{data[1]} << 8) | data[2];
    const uint32_t decrunchedSize = std::min(wanted, kMaxDecrunchedSize);
    const auto imageLength = static_cast<uint32_t>(size - 3);

    auto* image = static_cast<uint8_t*>(std::malloc(imageLength));
    auto* fast = static_cast<uint8_t*>(std::malloc(decrunchedSize));
    auto* reference = static_cast<uint8_t*>(std::malloc(decrunchedSize));
    if (imageLength != 0) std::memcpy(image, data + 3, imageLength);

    const int referenceStatus =
        pptest::referenceDecode(image, reference, imageLength, decrunchedSize);
    // One more round than there are paths: the last is decodeImage's choice.
    const int best = vormex::bestDecodePath();
    for (int path = vormex::kPathScalar; path <= best + 1; ++path) {
        const int fastStatus =
            path <= best ? vormex::decodeImageOnPath(image, fast, imageLength, decrunchedSize,
                                                     static_cast<vormex::DecodePath>(path))
                         : vormex::decodeImage(image, fast, imageLength, decrunchedSize);
        if (fastStatus != referenceStatus)
            fail("statuses differ", path, fastStatus, referenceStatus, decrunchedSize);
        if (fastStatus == 0 && decrunchedSize != 0 &&
            std::memcmp(fast, reference, decrunchedSize) != 0)
            fail("decrunched bytes differ", path, fastStatus, referenceStatus, decrunchedSize);
    }

    std::free(reference);
    std::free(fast);
    std::free(image);
    return 0;
}

// Worked images of the format, decoded by the fast decoder and the reference.
#include "decrunch/decruncher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decrunch/pp.h"
#include "tests/support/reference_decoder.h"

namespace {

struct WorkedImage {
    std::vector<uint8_t> image;
    std::string expected;
};

const WorkedImage kWorked[] = {
    {{0x50, 0x50, 0x32, 0x30, 0x01, 0x02, 0x03, 0x04, 0x04, 0x40, 0xE0, 0x90, 0xB0, 0x90, 0x00,
      0x00, 0x09, 0x03},
     "ABCABCABC"},
    {{0x50, 0x50, 0x32, 0x30, 0x01, 0x02, 0x03, 0x04, 0x01, 0x60, 0xD4, 0xD4, 0x00, 0x00, 0x07,
      0x00},
     "XXXXYXY"},
};

TEST(WorkedImages, DecodeToTheirBytes) {
    for (const WorkedImage& w : kWorked) {
        const auto size = static_cast<uint32_t>(w.expected.size());
        std::string fast(size, '\0');
        std::string reference(size, '\0');
        EXPECT_EQ(ppDecodeImage(w.image.data(), reinterpret_cast<unsigned char*>(fast.data()),
                                static_cast<uint32_t>(w.image.size()), size),
                  0);
        EXPECT_EQ(
            pptest::referenceDecode(w.image.data(), reinterpret_cast<uint8_t*>(reference.data()),
                                    static_cast<uint32_t>(w.image.size()), size),
            0);
        EXPECT_EQ(fast, w.expected);
        EXPECT_EQ(reference, w.expected);
    }
}

}  // namespace

// What every crunched image must be, whatever its table and level: layout,
// table, size field, skip count, padding, bound, and decoding back to the
// source with both decoders. Shared by the cruncher's test programs.
#ifndef VORMEX_TESTS_CRUNCH_GOOD_IMAGE_H
#define VORMEX_TESTS_CRUNCH_GOOD_IMAGE_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/decrunch/samples.h"
#include "vormex/crunch.h"
#include "vormex/decrunch.h"

namespace vxtest {

inline void expectGoodImage(const std::vector<uint8_t>& source, const std::vector<uint8_t>& image,
                            const unsigned char (&widths)[4]) {
    ASSERT_GE(image.size(), std::size_t(PP_MIN_IMAGE_LENGTH));
    EXPECT_EQ(image.size() % 4, 0u);
    EXPECT_LE(image.size(), ppCrunchBound(static_cast<uint32_t>(source.size())));
    EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 4),
              std::vector<uint8_t>({'P', 'P', '2', '0'}));
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(image[4 + k], widths[k]) << "width " << k;
    uint32_t size = 0;
    ASSERT_EQ(ppGetUSize(image.data(), static_cast<uint32_t>(image.size()), &size), 1);
    EXPECT_EQ(size, source.size());
    EXPECT_LT(image.back(), 8u) << "skip count";
    for (Decoder d : {Decoder::kFast, Decoder::kReference}) {
        SCOPED_TRACE(decoderName(d));
        const Decoded r = decodeGuarded(d, image, static_cast<uint32_t>(source.size()));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.bytes == source) << "decrunched bytes differ from the source";
        EXPECT_TRUE(r.canariesIntact);
    }
}

}  // namespace vxtest

#endif

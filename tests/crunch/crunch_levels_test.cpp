// The levels against each other, by size: on small generated shapes no
// level writes a larger image than the level below it, and on runs of one
// byte level 1 stays within 10% of level 9. Speed per level is the
// benchmark's to measure.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/decrunch/samples.h"
#include "vormex/crunch.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs of `fill` of `shortest` to `longest` bytes, each followed by one
// other byte.
Bytes runsBetweenBytes(std::size_t size, uint32_t shortest, uint32_t longest, uint8_t fill,
                       uint64_t seed) {
    vxtest::Rng rng{seed};
    Bytes out;
    while (out.size() < size) {
        out.insert(out.end(), shortest + vxtest::randomBelow(rng, longest - shortest + 1), fill);
        uint8_t other = fill;
        while (other == fill) other = static_cast<uint8_t>(vxtest::nextRandom(rng));
        out.push_back(other);
    }
    out.resize(size);
    return out;
}

uint32_t imageLength(const Bytes& source, uint32_t level) {
    Bytes image(ppCrunchBound(static_cast<uint32_t>(source.size())));
    uint32_t length = 0;
    const int result = ppCrunchBuffer(source.data(), static_cast<uint32_t>(source.size()),
                                      image.data(), static_cast<uint32_t>(image.size()), &length,
                                      PP_EFFICIENCY_BEST, level, nullptr, nullptr);
    EXPECT_EQ(result, PPERR_OK) << "level " << level;
    return length;
}

struct Shape {
    const char* name;
    Bytes data;
};

std::vector<Shape> shapes() {
    constexpr std::size_t kSize = 192 << 10;
    std::vector<Shape> s;
    s.push_back(
        {"zero runs of 3 to 62 bytes between single bytes", runsBetweenBytes(kSize, 3, 62, 0, 1)});
    s.push_back({"runs of 0xFF of 3 to 300 bytes", runsBetweenBytes(kSize, 3, 300, 0xFF, 2)});
    s.push_back({"zero-padded records", vxtest::makePaddedRecords(kSize, 256, 3)});
    s.push_back({"text", vxtest::makeData(vxtest::DataKind::kText, kSize, 4)});
    s.push_back({"records", vxtest::makeData(vxtest::DataKind::kRecords, kSize, 5)});
    s.push_back({"repeats", vxtest::makeData(vxtest::DataKind::kRepeats, kSize, 6)});
    s.push_back({"mixed", vxtest::makeData(vxtest::DataKind::kMixed, kSize, 7)});
    s.push_back({"random", vxtest::makeData(vxtest::DataKind::kRandom, kSize, 8)});
    s.push_back({"one byte", Bytes(kSize, 0x41)});
    s.push_back({"period of 1000", vxtest::makePeriod(kSize, 1000, 9)});
    s.push_back({"copies over 16 letters", vxtest::makeCopies(kSize, 16, 10)});
    return s;
}

TEST(Levels, NoLevelLargerThanTheOneBelow) {
    for (const Shape& shape : shapes()) {
        uint32_t below = 0;
        for (uint32_t level = PP_LEVEL_MIN; level <= PP_LEVEL_MAX; ++level) {
            const uint32_t length = imageLength(shape.data, level);
            if (level != PP_LEVEL_MIN) {
                EXPECT_LE(length, below) << shape.name << ": " << length << " bytes at level "
                                         << level << ", " << below << " below";
            }
            below = length;
        }
    }
}

// The shapes of runs of one byte, where the hash candidates alone find the
// tail of the run before, whatever its length, and level 1 was 22% above
// level 9 on zero runs of 3 to 62 bytes between single bytes.
TEST(Levels, LevelOneWithinATenthOfLevelNineOnRuns) {
    constexpr std::size_t kSize = 192 << 10;
    const Shape runs[] = {
        {"zero runs of 3 to 62 bytes between single bytes", runsBetweenBytes(kSize, 3, 62, 0, 11)},
        {"runs of 0xFF of 3 to 300 bytes", runsBetweenBytes(kSize, 3, 300, 0xFF, 12)},
        {"zero-padded records", vxtest::makePaddedRecords(kSize, 256, 13)},
        {"one byte", Bytes(kSize, 0)},
    };
    for (const Shape& shape : runs) {
        const uint64_t fastest = imageLength(shape.data, PP_LEVEL_MIN);
        const uint64_t smallest = imageLength(shape.data, PP_LEVEL_MAX);
        EXPECT_LE(fastest * 10, smallest * 11)
            << shape.name << ": " << fastest << " bytes at level 1, " << smallest << " at level 9";
    }
}

}  // namespace

// The bit writer against the decoder's reader: every value written, of any
// width from 0 to 32 and at any alignment within the words, is read back by
// decrunch/bit_stream.h from the stream laid out reversed as in an image,
// and the bits past the last value are zero.
#include "crunch/bit_writer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decrunch/bit_stream.h"
#include "tests/decrunch/samples.h"

namespace {

struct Field {
    unsigned width;
    uint32_t value;  // only its low `width` bits are written
};

// Width 32 is handled apart because shifting a 32-bit value by 32 is undefined in C++. Width 0
// gives the mask 0, so a field without bits compares as 0.
uint32_t lowBits(uint32_t value, unsigned width) {
    return width == 32 ? value : value & ((uint32_t{1} << width) - 1);
}

struct Sequence {
    const char* name;
    std::vector<Field> fields;
};

std::vector<Sequence> sequences() {
    std::vector<Sequence> s;
    Sequence widths = {"each width from 0 to 32", {}};
    for (unsigned w = 0; w <= 32; ++w) widths.fields.push_back({w, lowBits(0xA5C3F0E1u, w)});
    s.push_back(widths);
    Sequence aligned = {"a 32-bit value after each count of bits from 1 to 31", {}};
    // Each pass adds w + 32 bits, so the 32-bit value starts w(w+1)/2 bits into a word, modulo 32.
    // For w from 1 to 31 that meets each offset from 1 to 31 once: at w = 3, 70 bits come before
    // it, offset 6.
    for (unsigned w = 1; w < 32; ++w) {
        aligned.fields.push_back({w, lowBits(0x5A5A5A5Au, w)});
        aligned.fields.push_back({32, 0x80000001u + w});
    }
    s.push_back(aligned);
    Sequence wide = {"values with bits above their width", {}};
    // At w = 3 the value is 0xFFFFFFFC, of which just the low bits 100 may arrive; the set bits
    // above must not leak into the next field. Width 32 is left out, having no bits above it.
    for (unsigned w = 0; w <= 31; ++w) wide.fields.push_back({w, 0xFFFFFFFFu - w});
    s.push_back(wide);
    Sequence random = {"random widths and values", {}};
    vxtest::Rng rng{21};
    for (int k = 0; k < 4000; ++k) {
        const auto w = static_cast<unsigned>(vxtest::randomBelow(rng, 33));
        random.fields.push_back({w, static_cast<uint32_t>(vxtest::nextRandom(rng))});
    }
    s.push_back(random);
    return s;
}

TEST(BitWriter, TheReaderTakesBackEveryValue) {
    for (const Sequence& sequence : sequences()) {
        uint64_t bits = 0;
        for (const Field& f : sequence.fields) bits += f.width;
        const std::size_t bytes = static_cast<std::size_t>((bits + 7) / 8);
        // The eight spare bytes leave room for a last word that is only partly filled, so the
        // overflow check below does not trip on it.
        std::vector<uint8_t> stream(bytes + 8);
        vormex::BitWriter bw = vormex::startWriting(stream.data(), stream.size());
        for (const Field& f : sequence.fields) vormex::writeValue(bw, f.width, f.value);
        ASSERT_EQ(vormex::finishWriting(bw, stream.data()), bytes) << sequence.name;
        ASSERT_FALSE(bw.overflowed) << sequence.name;
        EXPECT_EQ(bw.bitCount, bits) << sequence.name;
        if (bits % 8 != 0) {
            // Values fill a byte from its low end, so the shift drops the used bits and leaves the
            // padding: with 13 bits, the second byte is shifted by 5 and its upper three bits must
            // be zero.
            EXPECT_EQ(stream[bytes - 1] >> (bits % 8), 0) << sequence.name << ": bits past the end";
        }

        // As in an image: the stream reversed above eight bytes of header.
        std::vector<uint8_t> image(8 + bytes);
        for (std::size_t k = 0; k < bytes; ++k) image[8 + bytes - 1 - k] = stream[k];
        vormex::BitReader br = vormex::startReading(image.data() + 8, image.data() + image.size());
        for (std::size_t k = 0; k < sequence.fields.size(); ++k) {
            const Field& f = sequence.fields[k];
            uint32_t value = 0;
            // A failure ends the test here, since after one misread field the later ones would
            // start at the wrong bit.
            ASSERT_EQ(vormex::readValue(br, f.width, value), vormex::Status::kOk)
                << sequence.name << ": field " << k;
            ASSERT_EQ(value, lowBits(f.value, f.width))
                << sequence.name << ": field " << k << " of " << f.width << " bits";
        }
    }
}

TEST(BitWriter, AWordBeyondTheOutputIsReportedNotStored) {
    std::vector<uint8_t> out(8, 0xEE);
    // The writer is told of 4 of the 8 bytes. The first value fills them exactly, which is not yet
    // an overflow; the second has no room, so the 0xEE right behind them must survive and the
    // final length stays 4.
    vormex::BitWriter bw = vormex::startWriting(out.data(), 4);
    vormex::writeValue(bw, 32, 0x12345678u);
    EXPECT_FALSE(bw.overflowed);
    vormex::writeValue(bw, 32, 0x9ABCDEF0u);
    EXPECT_TRUE(bw.overflowed);
    EXPECT_EQ(out[4], 0xEE);
    EXPECT_EQ(vormex::finishWriting(bw, out.data()), 4u);
}

}  // namespace

// The decruncher on worked images and hand-made bit streams: skip counts,
// zero widths, literal-run counts and match lengths, the end of decoding, the
// role of the size argument, and damaged streams. Every case runs through the
// fast decoder and the bit-by-bit reference, into a destination between
// canary bytes.
#include "decrunch/decruncher.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/decrunch/samples.h"
#include "tests/support/cruncher.h"
#include "tests/support/reference_decoder.h"
#include "vormex/decrunch.h"

namespace {

using vxtest::Decoded;
using vxtest::decodeGuarded;
using vxtest::Decoder;

constexpr Decoder kDecoders[] = {Decoder::kFast, Decoder::kReference};

// A bit stream in reading order, built token by token.
struct Stream {
    std::vector<bool> bits;
};

// Appends the bits of a pattern of '0' and '1'; other characters only space
// the groups for the reader.
void putBits(Stream& s, std::string_view pattern) {
    for (char c : pattern) {
        if (c == '0' || c == '1') s.bits.push_back(c == '1');
    }
}

// `width` bits of `value`, most significant first.
void putValue(Stream& s, uint64_t value, unsigned width) {
    for (unsigned i = width; i-- > 0;) s.bits.push_back(((value >> i) & 1u) != 0);
}

// The bytes of a literal run, given as they read in the destination: the run
// stores its first byte highest, so they are put last to first.
void putLiteralBytes(Stream& s, std::string_view text) {
    for (auto it = text.rbegin(); it != text.rend(); ++it) putValue(s, uint8_t(*it), 8);
}

// A whole literal run after its flag: count groups, then the bytes.
void putLiteralRun(Stream& s, std::string_view text) {
    putBits(s, "0");
    uint32_t rest = static_cast<uint32_t>(text.size()) - 1;
    for (; rest >= 3; rest -= 3) putBits(s, "11");
    putValue(s, rest, 2);
    putLiteralBytes(s, text);
}

std::vector<uint8_t> imageOf(const Stream& s, uint32_t trailerSize,
                             std::vector<unsigned char> widths = {1, 2, 3, 4},
                             unsigned char skipCount = 0, uint8_t padding = 0) {
    return pptest::layoutImage(s.bits, widths.data(), trailerSize, skipCount, padding);
}

// `total` bytes ending with `top` and repeating it downwards, as a match with
// offset top.size() - 1 after a literal run of `top` produces them.
std::string periodic(std::string_view top, std::size_t total) {
    std::string out(total, '\0');
    for (std::size_t i = 0; i < total; ++i) {
        const std::size_t fromTop = total - 1 - i;
        out[i] = top[top.size() - 1 - fromTop % top.size()];
    }
    return out;
}

void expectDecodes(const std::vector<uint8_t>& image, std::string_view expected) {
    for (Decoder d : kDecoders) {
        SCOPED_TRACE(vxtest::decoderName(d));
        const Decoded r = decodeGuarded(d, image, static_cast<uint32_t>(expected.size()));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), expected);
        EXPECT_TRUE(r.canariesIntact);
    }
}

void expectDamaged(const std::vector<uint8_t>& image, uint32_t decrunchedSize) {
    for (Decoder d : kDecoders) {
        SCOPED_TRACE(vxtest::decoderName(d));
        const Decoded r = decodeGuarded(d, image, decrunchedSize);
        EXPECT_EQ(r.status, PPERR_DATA);
        EXPECT_TRUE(r.canariesIntact);
    }
}

const std::vector<uint8_t> kAbcImage = {0x50, 0x50, 0x32, 0x30, 0x01, 0x02, 0x03, 0x04, 0x04,
                                        0x40, 0xE0, 0x90, 0xB0, 0x90, 0x00, 0x00, 0x09, 0x03};
const std::vector<uint8_t> kXyImage = {0x50, 0x50, 0x32, 0x30, 0x01, 0x02, 0x03, 0x04,
                                       0x01, 0x60, 0xD4, 0xD4, 0x00, 0x00, 0x07, 0x00};

TEST(WorkedImages, DecodeToTheirBytes) {
    expectDecodes(kAbcImage, "ABCABCABC");
    expectDecodes(kXyImage, "XXXXYXY");
}

TEST(WorkedImages, HandMadeStreamsLayOutTheSameBytes) {
    // The first example: skip 3, literal run "ABC", selector 3 with the 7-bit
    // offset 2 and length 6; the unread high bits of byte 8 are 00000.
    Stream abc;
    putLiteralRun(abc, "ABC");
    putBits(abc, "11 0 0000010 001");
    EXPECT_EQ(imageOf(abc, 9, {1, 2, 3, 4}, 3), kAbcImage);

    Stream xy;
    putLiteralRun(xy, "XY");
    putBits(xy, "00 1   1 01 00");
    EXPECT_EQ(imageOf(xy, 7), kXyImage);
}

TEST(SkipCount, DiscardsExactlyThatManyBitsWhateverTheyHold) {
    Stream s;
    putLiteralRun(s, "QRS");
    putBits(s, "01 10");  // selector 1, offset 2: "QRS" once more below
    for (unsigned skip : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 40u, 255u}) {
        for (uint8_t padding : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x5A)}) {
            SCOPED_TRACE(testing::Message() << "skip " << skip << " padding " << int(padding));
            expectDecodes(imageOf(s, 6, {1, 2, 3, 4}, static_cast<unsigned char>(skip), padding),
                          "QRSQRS");
        }
    }
}

TEST(SkipCount, NineSkipsByteLMinus5AndBit0OfTheNext) {
    // Byte L-5 (FF) is skipped whole and bit 0 of byte L-6 (21) too; then flag
    // 0, group 00 and the literal 41 from bits 1-7 of 21 and bits 0-3 of F8.
    const std::vector<uint8_t> image = {0x50, 0x50, 0x32, 0x30, 0x01, 0x02, 0x03, 0x04,
                                        0xF8, 0x21, 0xFF, 0x00, 0x00, 0x01, 0x09};
    expectDecodes(image, "A");
    std::vector<uint8_t> skipEight = image;
    skipEight.back() = 8;  // bit 0 of 21 becomes the flag: a match first
    expectDamaged(skipEight, 1);
}

TEST(OffsetWidth, ZeroReadsNoBitAndRepeatsTheByteAbove) {
    struct Case {
        std::vector<unsigned char> widths;
        const char* match;  // selector (and choice bit and length groups)
        std::size_t length;
    };
    const Case cases[] = {
        {{0, 2, 3, 4}, "00", 2},
        {{1, 0, 3, 4}, "01", 3},
        {{1, 2, 0, 4}, "10", 4},
        {{1, 2, 3, 0}, "11 1 000", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.match);
        Stream s;
        putLiteralRun(s, "XY");
        putBits(s, c.match);
        putLiteralRun(s, "Z");  // misplaced if the offset had taken bits
        std::string expected(c.length + 3, 'X');
        expected.front() = 'Z';
        expected.back() = 'Y';
        expectDecodes(imageOf(s, 0, c.widths), expected);
    }
}

TEST(LiteralRun, CountGroupsAddUpUntilOneBelowThree) {
    struct Case {
        std::string groups;
        std::size_t count;
    };
    const Case cases[] = {
        {"00", 1},    {"01", 2},       {"10", 3},
        {"11 00", 4}, {"11 11 10", 9}, {"11 11 11 11 11 11 11 11 11 11 00", 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.groups);
        std::string text;
        for (std::size_t i = 0; i < c.count; ++i) text += char('a' + i % 26);
        Stream s;
        putBits(s, "0");
        putBits(s, c.groups);
        putLiteralBytes(s, text);
        expectDecodes(imageOf(s, 0), text);
    }
}

TEST(Match, SelectorThreeLengthGroupsAddUpUntilOneBelowSeven) {
    struct Case {
        std::string groups;
        std::size_t length;
    };
    const Case cases[] = {
        {"000", 5},
        {"110", 11},
        {"111 000", 12},
        {"111 111 001", 20},
        {"111 111 111 111 111 110", 46},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.groups);
        Stream s;
        putLiteralRun(s, "AB");
        putBits(s, "11 0 0000001");  // selector 3, choice 0, 7-bit offset 1
        putBits(s, c.groups);
        expectDecodes(imageOf(s, 0), periodic("AB", 2 + c.length));
    }
}

TEST(Match, ChoiceBitOneTakesTheOffsetInW3Bits) {
    Stream s;
    putLiteralRun(s, "AB");
    putBits(s, "11 1 00001 000");  // w3 = 5: offset 1, length 5
    expectDecodes(imageOf(s, 0, {1, 2, 3, 5}), periodic("AB", 7));
}

// Each match copies with offset 1 from just above the run "PQ": its first
// source byte is the highest index of the destination, the last one allowed.
TEST(Match, FollowsALiteralRunWithoutAFlagBit) {
    struct Case {
        const char* match;  // selector, offset (widths 1 2 3 4), length groups
        std::size_t length;
    };
    const Case cases[] = {
        {"00 1", 2},
        {"01 01", 3},
        {"10 001", 4},
        {"11 1 0001 000", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.match);
        Stream s;
        putLiteralRun(s, "PQ");
        putBits(s, c.match);
        expectDecodes(imageOf(s, 0), periodic("PQ", 2 + c.length));
    }
}

TEST(EndOfDecoding, ComesWhenATokenBringsPToZero) {
    struct Complete {
        const char* name;
        Stream stream;
        std::string expected;
    };
    std::vector<Complete> streams;
    {
        Stream s;
        putLiteralRun(s, "HELLO");
        streams.push_back({"after a literal run", s, "HELLO"});
    }
    {
        Stream s;
        putLiteralRun(s, "AB");
        putBits(s, "00 1");
        streams.push_back({"after a match", s, "ABAB"});
    }
    {
        Stream s;
        putLiteralRun(s, "C");
        putBits(s, "01 00");               // selector 1, offset 0: "CCC" below
        putBits(s, "1 11 0 0000011 000");  // flag 1, selector 3, offset 3: "CCCCC" below
        streams.push_back({"after a flagged match", s, std::string(9, 'C')});
    }
    for (const Complete& c : streams) {
        SCOPED_TRACE(c.name);
        const auto size = static_cast<uint32_t>(c.expected.size());
        // Bits that would damage the decode if they were read: ones start a
        // match longer than what is left, zeros a literal run.
        for (const char* trailing : {"", "11111111 11111111 11111111 11111111 11111111",
                                     "00000000 00000000 00000000 00000000 00000000"}) {
            SCOPED_TRACE(trailing);
            Stream s = c.stream;
            putBits(s, trailing);
            expectDecodes(imageOf(s, size), c.expected);
        }
        // The last bit of the token is bit 7 of byte 8: nothing below is needed.
        const auto exactSkip = static_cast<unsigned char>((8 - c.stream.bits.size() % 8) % 8);
        const std::vector<uint8_t> exact = imageOf(c.stream, size, {1, 2, 3, 4}, exactSkip);
        EXPECT_EQ((exact.size() - 12) * 8, c.stream.bits.size() + exactSkip);
        expectDecodes(exact, c.expected);
    }
}

TEST(SizeArgument, DecidesTheBytesProducedWhateverTheTrailerHolds) {
    for (uint32_t trailer : {0u, 5u, 9u, 0xFFFFFFu}) {
        SCOPED_TRACE(trailer);
        std::vector<uint8_t> image = kAbcImage;
        image[image.size() - 4] = static_cast<uint8_t>(trailer >> 16);
        image[image.size() - 3] = static_cast<uint8_t>(trailer >> 8);
        image[image.size() - 2] = static_cast<uint8_t>(trailer);
        expectDecodes(image, "ABCABCABC");
    }
    // The literal run of three alone fills a destination of three.
    expectDecodes(kAbcImage, "ABC");
    // Six leaves three for the match of six that follows.
    expectDamaged(kAbcImage, 6);
}

TEST(Decrunching, TwiceGivesTheSameBytesWhateverTheDestinationHeld) {
    const std::vector<uint8_t> data = vxtest::makeData(vxtest::DataKind::kMixed, 20000, 7);
    const std::vector<uint8_t> image = pptest::crunch(data);
    const auto size = static_cast<uint32_t>(data.size());
    for (Decoder d : kDecoders) {
        SCOPED_TRACE(vxtest::decoderName(d));
        const Decoded first = decodeGuarded(d, image, size, 0x00);
        const Decoded second = decodeGuarded(d, image, size, 0xFF);
        EXPECT_EQ(first.status, 0);
        EXPECT_EQ(second.status, 0);
        EXPECT_EQ(first.bytes, data);
        EXPECT_EQ(second.bytes, data);
    }
}

TEST(DamagedImage, IsReportedAndNothingOutsideTheDestinationIsWritten) {
    struct Case {
        const char* name;
        std::string bits;
        std::vector<unsigned char> widths;
        uint32_t size;
        uint8_t padding;
    };
    const std::string ones(3000, '1');
    const Case cases[] = {
        {"empty stream", "", {1, 2, 3, 4}, 1, 0},
        {"literal byte cut short", "0 00 0100", {1, 2, 3, 4}, 1, 0},
        {"literal run stops short of the end", "0 01 01000010 01000001", {1, 2, 3, 4}, 5, 0},
        {"match offset cut short", "0 00 01000001 10 00000000", {1, 2, 24, 4}, 5, 0},
        {"length groups run off the stream",
         "0 00 01000001 11 0 0000000 111 111 111",
         {1, 2, 3, 4},
         100,
         0xFF},
        {"literal run longer than the output",
         "0 10 01000011 01000010 01000001",
         {1, 2, 3, 4},
         2,
         0},
        {"match longer than the output left", "0 00 01000001 10 000", {1, 2, 3, 4}, 3, 0},
        {"match source at the decrunched size", "0 00 01000001 00 1", {1, 2, 3, 4}, 3, 0},
        {"32-bit offset far above",
         "0 00 01000001 00 11111111111111111111111111111111",
         {32, 2, 3, 4},
         3,
         0},
        {"7-bit offset above the output", "0 00 01000001 11 0 1111111 000", {1, 2, 3, 4}, 6, 0},
        {"first token a match", "1 00 0", {1, 2, 3, 4}, 2, 0},
        {"first token a match with offset 0", "1 01 00", {1, 2, 3, 4}, 3, 0},
        {"zero-width match first", "1 00", {0, 2, 3, 4}, 2, 0},
        {"literal count far beyond the output", "0" + ones + "00", {1, 2, 3, 4}, 10, 0},
        {"match length far beyond the output",
         "0 00 01000001 11 0 0000000" + ones + "000",
         {1, 2, 3, 4},
         10,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s;
        putBits(s, c.bits);
        expectDamaged(imageOf(s, c.size, c.widths, 0, c.padding), c.size);
    }
}

TEST(DamagedImage, SkipCountBeyondTheStream) {
    Stream s;
    putLiteralRun(s, "A");  // 11 bits: two stream bytes
    for (unsigned skip : {16u, 17u, 100u, 255u}) {
        SCOPED_TRACE(skip);
        std::vector<uint8_t> image = imageOf(s, 1);
        image.back() = static_cast<uint8_t>(skip);
        expectDamaged(image, 1);
    }
}

TEST(DamagedImage, ShorterThanTwelveBytesWhateverTheSize) {
    for (std::size_t length = 0; length < PP_MIN_IMAGE_LENGTH; ++length) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> image(kAbcImage.begin(),
                                         kAbcImage.begin() + static_cast<std::ptrdiff_t>(length));
        expectDamaged(image, 9);
        expectDamaged(image, 0);
    }
}

TEST(DecrunchedSizeZero, IsWellFormedAndWritesNothing) {
    Stream empty;
    vxtest::Rng rng{99};
    std::vector<std::vector<uint8_t>> images = {kAbcImage, kXyImage, imageOf(empty, 0)};
    for (std::size_t length = 12; length < 40; length += 3) {
        std::vector<uint8_t> garbage(length);
        for (uint8_t& b : garbage) b = static_cast<uint8_t>(vxtest::nextRandom(rng));
        images.push_back(garbage);
    }
    for (const std::vector<uint8_t>& image : images) {
        SCOPED_TRACE(image.size());
        expectDecodes(image, "");
    }
}

TEST(DecrunchBuffer, FillsTheDestinationLikeTheDecodeFunction) {
    std::string out(9, '\0');
    ppDecrunchBuffer(kAbcImage.data(), reinterpret_cast<unsigned char*>(out.data()),
                     static_cast<uint32_t>(kAbcImage.size()), 9);
    EXPECT_EQ(out, "ABCABCABC");
}

// The best path is what the processor has (asked here through the
// compiler's own feature test), so a failed detection cannot quietly fall
// back to the scalar path; a cap lowers the path taken and never raises it.
TEST(DecodePath, IsTheBestThatTheProcessorHasUnderTheCap) {
    using namespace vormex;
    DecodePath processor = kPathScalar;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    if (__builtin_cpu_supports("sse2")) processor = kPathSse2;
    if (processor == kPathSse2 && __builtin_cpu_supports("ssse3")) processor = kPathSsse3;
    if (processor == kPathSsse3 && __builtin_cpu_supports("avx2")) processor = kPathAvx2;
#endif
    EXPECT_EQ(bestDecodePath(), processor);
#if defined(__x86_64__)
    EXPECT_GE(processor, kPathSse2);
#endif
    const DecodePath before = activeDecodePath();
    EXPECT_LE(before, processor);
    for (const DecodePath cap : {kPathScalar, kPathSse2, kPathSsse3, kPathAvx2}) {
        EXPECT_EQ(capDecodePath(cap), cap < processor ? cap : processor) << cap;
        EXPECT_EQ(activeDecodePath(), cap < processor ? cap : processor) << cap;
    }
    EXPECT_EQ(capDecodePath(before), before);
}

}  // namespace

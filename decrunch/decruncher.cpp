// The PP20 decruncher.
//
// A crunched image is decoded backwards: the bit stream is read from its last
// byte (just below the trailer) towards byte 8, each byte from its lowest bit
// up, and the output is produced from the last destination byte down to the
// first. The stream is a sequence of literal runs (a count, then bytes of 8
// bits) and matches (a 2-bit selector, an offset and a length, copying from
// offset + 1 bytes above); a flag bit precedes each token except the match
// that directly follows a literal run.
//
// Why it is fast:
// - The bit buffer is one machine word (decrunch/bit_stream.h): a refill is
//   one load, one byte swap and a shift, after which at least wordBits - 8
//   bits are buffered, enough for a whole token header with offsets of up to
//   16 bits.
// - Values are stored first bit most significant, so a value read from the
//   bottom of the buffer is bit-reversed: one or two look-ups in a 256-byte
//   table. The flag, the all-ones runs of count groups (one trailing-ones
//   count) and the selector with its choice bit (one 8-entry table) need no
//   reversal at all.
// - A fast loop keeps the reader and the output pointer in locals and reads
//   each token header unchecked while both ends are at least a token away.
//   A match header comes from one 8-entry table look-up and shifts that do
//   not wait on each other; short literal runs leave the buffer in one step
//   (a word store with the bits reversed within each byte on 64 bits, three
//   table look-ups on 32 bits); short matches copy one 8-byte word.
// - Long literal runs (seven bytes or more) stay in the fast loop, through
//   one call out of line that keeps their code out of its registers. From
//   sixteen bytes on they are moved straight from the stream at their
//   constant bit offset by a vector kernel (decrunch/x86/: SSE2 or SSSE3
//   sixteen bytes per step, AVX2 thirty-two), or four bytes per step through
//   the reversal table without vectors; their limits are checked once per
//   run. The rest goes out a buffer word at a time.
// - Near the edges (the lowest stream bytes or output bytes, or offsets wider
//   than 16 bits) a careful path checks every read. All paths produce the
//   same bytes.
// Nothing is allocated and the image is never copied.
//
// Paths: decodeImage takes the best literal-run kernel that the processor
// has, asked once through CPUID (the processor does not change while the
// program runs) and looked up once per call; capDecodePath lowers it, so that
// the tests and fuzzers run every path from one build.
//
// Safety: every fetch is at or above byte 8 and below the trailer, every
// store is within [0, decrunchedSize), every copy source below
// decrunchedSize. An image that would cross one of these limits stops the
// decode and is reported as damaged: every check goes through VORMEX_REQUIRE
// or VORMEX_TRY, which end the step with Status::kDamaged.
#include "decrunch/decruncher.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>

#include "decrunch/bit_stream.h"
#include "decrunch/config.h"
#include "decrunch/format.h"
#include "decrunch/literal_runs.h"
#include "decrunch/x86/cpu_features.h"
#include "decrunch/x86/literal_runs_x86.h"
#include "vormex/decrunch.h"

// The public header's numbers are the format's.
static_assert(PP_MIN_IMAGE_LENGTH == vormex::format::kMinImageLength);
static_assert(PP_MAX_DECRUNCHED_SIZE == vormex::format::kMaxDecrunchedSize);

namespace vormex {
namespace {

namespace fmt = format;

// Widest offset that the unchecked token path reads.
constexpr unsigned kMaxFastWidth = 16;
// Literal bytes taken out of the buffer per word store.
constexpr unsigned kLiteralChunk = kRefillBits / 8;
// Literal runs at least this long go through the vector kernel, if any.
constexpr uint32_t kVectorRun = 16;

// Bits of a token header: flag, selector, choice bit, offset, first group.
constexpr unsigned tokenHeaderBits(unsigned maxWidth) {
    return fmt::kFlagBits + fmt::kSelectorBits + fmt::kChoiceBits +
           (maxWidth > fmt::kShortOffsetBits ? maxWidth : fmt::kShortOffsetBits) +
           fmt::kLengthGroupBits;
}
static_assert(tokenHeaderBits(kMaxFastWidth) <= kRefillBits);

// What the first bits of a match (the flag if it has one, the selector and,
// for selector 3, the choice bit) say about the rest of its header, so that
// the fast loop takes the offset and the first length group with shifts that
// do not wait on each other.
struct MatchClass {
    uint32_t offsetMask;        // (1 << offset width) - 1
    unsigned char offsetShift;  // bits before the offset
    unsigned char valueShift;   // 16 - offset width
    unsigned char groupShift;   // bits before the first length group
    unsigned char groupMask;    // 7 when length groups follow the offset, else 0
    unsigned char headerBits;   // the whole header up to the first group's end
    unsigned char length;       // 2 to 4, or 5 plus the length groups
};

struct DecrunchState {
    BitReader reader;
    const LiteralRunKernel* kernel;  // null: long runs without vectors
    bool matchNext;  // a literal run has just ended: the next token is a match without a flag
    unsigned char widths[fmt::kWidthCount];
    // Indexed by the next three bits as they sit in the buffer: after a
    // literal run, and (flagged) after the flag bit of a lone match.
    MatchClass classes[8];
    MatchClass flaggedClasses[8];
    unsigned char* destination;
    uint32_t outputPosition;  // P: bytes not yet produced; the next store is at P - 1
    uint32_t decrunchedSize;
};

// Adds the value of a run of `groupBits`-bit groups to `total`: groups of all
// ones continue the run, the first smaller group ends it. Whole runs of ones
// are counted with one trailing-ones count per buffer. Damaged when the
// stream ends or the total passes `limit`, beyond which the token cannot fit.
VORMEX_ALWAYS_INLINE Status addGroups(BitReader& br, unsigned groupBits, uint32_t& total,
                                      uint32_t limit) {
    const uint32_t allOnes = (1u << groupBits) - 1;
    for (;;) {
        VORMEX_TRY(ensureBits(br, groupBits));
        const unsigned ones = static_cast<unsigned>(std::countr_one(br.bitBuffer));
        const unsigned fullGroups = (ones < br.bitsLeft ? ones : br.bitsLeft) / groupBits;
        if (fullGroups == 0) {
            total += unsigned{kByteReverse.values[takeInStreamOrderUnchecked(br, groupBits)]} >>
                     (8 - groupBits);
            VORMEX_REQUIRE(total <= limit);
            return Status::kOk;
        }
        dropUnchecked(br, fullGroups * groupBits);
        const uint64_t grown = uint64_t(total) + uint64_t(fullGroups) * allOnes;
        VORMEX_REQUIRE(grown <= limit);
        total = static_cast<uint32_t>(grown);
    }
}

// Stores the literal bytes at the bottom of the buffer, first byte lowest,
// just below `out`, a whole word at once: reversing the bits within each byte
// and storing big-endian puts them in destination order. The word's lowest
// bytes are not yet final; later bytes overwrite them.
VORMEX_ALWAYS_INLINE void storeLiteralWord(unsigned char* out, BitWord bits) {
    storeBigEndian(out - sizeof(BitWord), reverseBitsInBytes(bits));
}

// Stores the four literal bytes of `bits`, first byte lowest, below `out`.
VORMEX_ALWAYS_INLINE void storeFourLiterals(unsigned char* out, uint32_t bits) {
    out[-1] = kByteReverse.values[bits & 0xFF];
    out[-2] = kByteReverse.values[(bits >> 8) & 0xFF];
    out[-3] = kByteReverse.values[(bits >> 16) & 0xFF];
    out[-4] = kByteReverse.values[bits >> 24];
}

// Moves the bulk of a long literal run four bytes at a time straight from
// the stream. Within a run every literal byte lies at the same bit offset
// from the stream's bytes, so each output word is the loaded word shifted by
// that constant offset, with the bits left over from the word before, and
// each of its bytes goes out through the reversal table. Leaves fewer than
// four bytes, or the last stream word, to the caller.
VORMEX_ALWAYS_INLINE void storeLiteralBulk(BitReader& br, unsigned char*& out, uint32_t& count,
                                           const unsigned char* destination) {
    if (br.bitsLeft >= 32) {
        // Only with a 64-bit buffer: its lower half first.
        if (out - destination < 4) return;
        storeFourLiterals(out, static_cast<uint32_t>(br.bitBuffer));
        dropUnchecked(br, 32);
        out -= 4;
        count -= 4;
    }
    const unsigned shift = br.bitsLeft;
    uint32_t carried = static_cast<uint32_t>(br.bitBuffer);
    // Limits checked once for the whole stretch that both ends can take.
    const auto streamWords = static_cast<uint32_t>((br.position - br.streamStart) / 4);
    const auto outputWords = static_cast<uint32_t>((out - destination) / 4);
    uint32_t words = count / 4;
    words = words < streamWords ? words : streamWords;
    words = words < outputWords ? words : outputWords;
    count -= 4 * words;
    // Two words per step, both loaded before either is stored, so that the
    // loads overlap; then the odd word.
    for (; words >= 2; words -= 2) {
        const uint32_t high = loadBigEndian32(br.position - 4);
        const uint32_t low = loadBigEndian32(br.position - 8);
        br.position -= 8;
        storeFourLiterals(out, carried | high << shift);
        carried = (high >> 1) >> (31 - shift);
        storeFourLiterals(out - 4, carried | low << shift);
        carried = (low >> 1) >> (31 - shift);
        out -= 8;
    }
    if (words != 0) {
        const uint32_t word = loadBigEndian32(br.position - 4);
        br.position -= 4;
        storeFourLiterals(out, carried | word << shift);
        carried = (word >> 1) >> (31 - shift);
        out -= 4;
    }
    br.bitBuffer = carried;
}

// The kernel of a path; null for the scalar path.
const LiteralRunKernel* literalRunKernel(DecodePath path) {
#if VORMEX_X86_VECTORS
    static constexpr const LiteralRunKernel* kKernels[] = {nullptr, &kLiteralRunsSse2,
                                                           &kLiteralRunsSsse3, &kLiteralRunsAvx2};
    return kKernels[path];
#else
    (void)path;
    return nullptr;
#endif
}

// Moves a long literal run with the vector kernel and leaves the reader on
// the byte that holds the next bit. The last step may go past the run,
// loading stream bytes below it and storing bytes below it that later tokens
// overwrite, when both stay within their limits; near the edges only whole
// steps are taken and the rest is left to the caller.
VORMEX_ALWAYS_INLINE void storeLiteralVectors(const LiteralRunKernel& kernel, BitReader& br,
                                              unsigned char*& out, uint32_t& count,
                                              const unsigned char* destination) {
    const unsigned char* a = br.position + (br.bitsLeft + 7) / 8 - 1;
    const unsigned o = (0u - br.bitsLeft) & 7;
    const std::ptrdiff_t streamBytes = a - br.streamStart;
    const std::ptrdiff_t outputBytes = out - destination;
    const unsigned shift = kernel.stepShift;
    const uint32_t step = 1u << shift;
    uint32_t steps = (count + step - 1) >> shift;
    uint32_t taken = count;
    const auto reach = static_cast<std::ptrdiff_t>(std::size_t{steps} << shift);
    if (reach > streamBytes || reach > outputBytes) {
        if (streamBytes < static_cast<std::ptrdiff_t>(step)) return;
        const auto streamSteps = static_cast<std::size_t>(streamBytes) >> shift;
        steps = count >> shift;
        if (steps > streamSteps) steps = static_cast<uint32_t>(streamSteps);
        taken = steps << shift;
    }
    kernel.store(a, out, o, steps);
    a -= taken;
    out -= taken;
    count -= taken;
    br.position = a;
    br.bitBuffer = BitWord(*a) >> o;
    br.bitsLeft = 8 - o;
}

// Stores `count` literal bytes below `out`; the caller has checked that they
// fit above `destination`. Damaged when the stream ends first.
VORMEX_ALWAYS_INLINE Status storeLiterals(BitReader& br, unsigned char* out, uint32_t count,
                                          const unsigned char* destination,
                                          const LiteralRunKernel* kernel) {
    if (count >= kVectorRun && kernel != nullptr)
        storeLiteralVectors(*kernel, br, out, count, destination);
    if (count >= 16) storeLiteralBulk(br, out, count, destination);
    while (count != 0 && out - destination >= static_cast<std::ptrdiff_t>(sizeof(BitWord))) {
        const unsigned chunk = count < kLiteralChunk ? count : kLiteralChunk;
        if (br.bitsLeft < chunk * 8) {
            refill(br);
            if (br.bitsLeft < chunk * 8) break;
        }
        storeLiteralWord(out, br.bitBuffer);
        dropUnchecked(br, chunk * 8);
        out -= chunk;
        count -= chunk;
    }
    for (; count != 0; --count) {
        VORMEX_TRY(ensureBits(br, fmt::kLiteralBits));
        *--out = kByteReverse.values[takeInStreamOrderUnchecked(br, fmt::kLiteralBits)];
    }
    return Status::kOk;
}

// Copies `length` bytes down to `out` from `offset` + 1 bytes above; `room`
// is the number of bytes below `out`. The caller has checked that the length
// fits in the room and that the first source byte has been produced.
VORMEX_ALWAYS_INLINE void copyMatch(unsigned char* out, std::size_t room, uint32_t length,
                                    uint32_t offset) {
    const std::size_t distance = std::size_t(offset) + 1;
    if (distance >= 8 && room >= 16 && room >= length + 7) {
        // Eight bytes at a time, top down: each word's source lies at least a
        // word above it and is final. Two words cover most matches without a
        // loop; what they write below the match, later tokens overwrite.
        unsigned char* const stop = out - length;
        std::memcpy(out - 8, out - 8 + distance, 8);
        std::memcpy(out - 16, out - 16 + distance, 8);
        for (out -= 16; out > stop;) {
            out -= 8;
            std::memcpy(out, out + distance, 8);
        }
    } else if (offset == 0) {
        std::memset(out - length, out[0], length);
    } else if (length >= 16 && room >= length + 7) {
        // A short pattern repeats with its distance as period, so once the
        // first whole multiple of it that spans a word is in place, the rest
        // copies a word at a time from that multiple above.
        const std::size_t step = (8 + distance - 1) / distance * distance;
        unsigned char* const stop = out - length;
        for (std::size_t i = 0; i < step; ++i) {
            --out;
            *out = out[distance];
        }
        while (out > stop) {
            out -= 8;
            std::memcpy(out, out + step, 8);
        }
    } else {
        for (uint32_t i = 0; i < length; ++i) {
            --out;
            *out = out[distance];
        }
    }
}

// Checks a match against the output and copies it.
VORMEX_ALWAYS_INLINE Status applyMatch(DecrunchState& s, uint32_t length, uint32_t offset) {
    VORMEX_REQUIRE(length <= s.outputPosition);
    VORMEX_REQUIRE(offset < s.decrunchedSize - s.outputPosition);
    copyMatch(s.destination + s.outputPosition, s.outputPosition, length, offset);
    s.outputPosition -= length;
    return Status::kOk;
}

// Reads a match header checking every field: selector, choice bit, offset
// and length groups.
VORMEX_ALWAYS_INLINE Status readMatch(DecrunchState& s, uint32_t& offset, uint32_t& length) {
    BitReader& br = s.reader;
    uint32_t selector;
    VORMEX_TRY(readValue(br, fmt::kSelectorBits, selector));
    if (selector < fmt::kLongSelector) {
        length = selector + fmt::kShortestMatch;
        return readValue(br, s.widths[selector], offset);
    }
    uint32_t choice;
    VORMEX_TRY(readValue(br, fmt::kChoiceBits, choice));
    VORMEX_TRY(
        readValue(br, choice ? s.widths[fmt::kLongSelector] : fmt::kShortOffsetBits, offset));
    length = fmt::kShortestLongMatch;
    return addGroups(br, fmt::kLengthGroupBits, length, s.outputPosition);
}

// Decodes one token, a literal run with the match that follows it or a lone
// match, checking every read and every store. Used near the edges of the
// stream and of the output, for long literal runs and for wide offsets. The
// output is complete when the position reaches 0.
VORMEX_NOINLINE Status decodeTokenCareful(DecrunchState& s) {
    BitReader& br = s.reader;
    const bool afterRun = s.matchNext;
    s.matchNext = false;
    uint32_t flag = 1;
    if (!afterRun) VORMEX_TRY(readValue(br, fmt::kFlagBits, flag));
    if (flag == 0) {
        uint32_t count = 1;
        VORMEX_TRY(addGroups(br, fmt::kRunGroupBits, count, s.outputPosition));
        VORMEX_TRY(
            storeLiterals(br, s.destination + s.outputPosition, count, s.destination, s.kernel));
        s.outputPosition -= count;
        if (s.outputPosition == 0) return Status::kOk;
    }
    uint32_t offset;
    uint32_t length;
    VORMEX_TRY(readMatch(s, offset, length));
    return applyMatch(s, length, offset);
}

// The value of a 3-bit group from its bits as they sit in the buffer.
constexpr unsigned char kGroupValues[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A literal run's count as far as its first two groups tell it.
struct LiteralHead {
    unsigned char count;  // 1 to 6; 0 when the run goes on past two groups
    unsigned char bits;   // group bits taken
};

// The longest run that two count groups give: 1, a full first group and a
// second group one below full.
constexpr unsigned kLongestShortRun = 1 + fmt::kRunGroupMax + (fmt::kRunGroupMax - 1);

struct LiteralHeadTable {
    LiteralHead heads[16];
};

// Indexed by the four bits after the flag as they sit in the buffer.
constexpr LiteralHeadTable makeLiteralHeadTable() {
    LiteralHeadTable t{};
    for (unsigned raw = 0; raw < 16; ++raw) {
        const unsigned first = (raw & 1) << 1 | (raw >> 1 & 1);
        const unsigned second = (raw >> 2 & 1) << 1 | (raw >> 3 & 1);
        if (first < fmt::kRunGroupMax) {
            t.heads[raw] = {static_cast<unsigned char>(1 + first), fmt::kRunGroupBits};
        } else if (second < fmt::kRunGroupMax) {
            t.heads[raw] = {static_cast<unsigned char>(1 + fmt::kRunGroupMax + second),
                            2 * fmt::kRunGroupBits};
        } else {
            t.heads[raw] = {0, 0};
        }
    }
    return t;
}

constexpr LiteralHeadTable kLiteralHeads = makeLiteralHeadTable();

constexpr unsigned longestHead() {
    unsigned longest = 0;
    for (const LiteralHead& head : kLiteralHeads.heads)
        longest = head.count > longest ? head.count : longest;
    return longest;
}
static_assert(longestHead() == kLongestShortRun);

// Stores the three literal bytes at the bottom of `bits` below `out`.
[[maybe_unused]] VORMEX_ALWAYS_INLINE void storeThreeLiterals(unsigned char* out, BitWord bits) {
    out[-1] = kByteReverse.values[bits & 0xFF];
    out[-2] = kByteReverse.values[(bits >> 8) & 0xFF];
    out[-3] = kByteReverse.values[(bits >> 16) & 0xFF];
}

// A long literal run taken out of line, so that its code does not crowd the
// registers of the fast loop's short tokens; moves the reader and `out` past
// the run. The run is read through a local copy of the reader, which can
// stay in registers.
VORMEX_NOINLINE Status takeLongRun(BitReader& reader, unsigned char*& out,
                                   const unsigned char* destination,
                                   const LiteralRunKernel* kernel) {
    BitReader br = reader;
    uint32_t count = kLongestShortRun + 1;
    const auto room = static_cast<uint32_t>(out - destination);
    VORMEX_TRY(addGroups(br, fmt::kRunGroupBits, count, room));
    VORMEX_TRY(storeLiterals(br, out, count, destination, kernel));
    reader = br;
    out -= count;
    return Status::kOk;
}

// The fast loop's margins, from the largest step of one token: up to four
// unchecked refills (one before the token, one for a short run's bytes, one
// more for the second half of a run of four to six with a 32-bit buffer, one
// before the match), each moving the read position down by less than a word
// and loading the word below; and a short run's word store (or 2 x 3 bytes)
// followed by a short match's word copy below it. Anything longer is
// checked where it happens.
constexpr unsigned kRefillsPerToken = kLiteralChunk >= kLongestShortRun ? 3 : 4;
constexpr std::ptrdiff_t kFastLoopMaxRead =
    (kRefillsPerToken - 1) * (sizeof(BitWord) - 1) + sizeof(BitWord);
constexpr std::ptrdiff_t kShortMatchWord = 8;
constexpr std::ptrdiff_t kFastLoopMaxWritten = kLongestShortRun + kShortMatchWord;
static_assert(kFastLoopMaxWritten >= static_cast<std::ptrdiff_t>(sizeof(BitWord)));
static_assert(kLiteralChunk >= kLongestShortRun || 2 * 3 >= kLongestShortRun);

// The fast loop stops this many bytes above byte 8 and above destination
// index 0.
constexpr std::ptrdiff_t kStreamMargin = kFastLoopMaxRead;
constexpr std::ptrdiff_t kOutputMargin = kFastLoopMaxWritten;

// Decodes tokens while the stream and the output are far from their edges,
// with the reader and the output pointer in locals. Literal runs of up to six
// bytes and matches of any length are handled here; the header of each is
// read without checks because a refill guarantees its bits. Leaves the next
// token to the careful path.
VORMEX_NOINLINE Status decodeFastTokens(DecrunchState& s) {
    BitReader br = s.reader;
    unsigned char* const destination = s.destination;
    unsigned char* out = destination + s.outputPosition;
    const unsigned char* const end = destination + s.decrunchedSize;
    const unsigned char* const streamLimit = br.streamStart + kStreamMargin;
    while (br.position >= streamLimit && out - destination >= kOutputMargin) {
        refillUnchecked(br);
        const MatchClass* c;
        if ((br.bitBuffer & 1) == 0) {
            const LiteralHead head = kLiteralHeads.heads[(br.bitBuffer >> 1) & 15];
            if (head.count == 0) {
                // A long run: its count goes on past two groups. The reader
                // and the output pointer go through copies, so that the
                // originals stay in registers.
                dropUnchecked(br, fmt::kFlagBits + 2 * fmt::kRunGroupBits);
                BitReader runReader = br;
                unsigned char* runOut = out;
                VORMEX_TRY(takeLongRun(runReader, runOut, destination, s.kernel));
                br = runReader;
                out = runOut;
                // The match that follows, if the careful path must read it,
                // has no flag.
                if (br.position < streamLimit || out - destination < kOutputMargin) {
                    s.matchNext = out != destination;
                    break;
                }
            } else {
                dropUnchecked(br, fmt::kFlagBits + head.bits);
                if (br.bitsLeft < 8u * head.count) refillUnchecked(br);
                if constexpr (kLiteralChunk >= kLongestShortRun) {
                    storeLiteralWord(out, br.bitBuffer);
                    dropUnchecked(br, 8u * head.count);
                    out -= head.count;
                } else {
                    // Three bytes through the table whatever the count up to
                    // three, the extra bytes being overwritten later; runs of
                    // four to six, which are rare, take a second step.
                    const unsigned first = head.count < 3 ? head.count : 3;
                    storeThreeLiterals(out, br.bitBuffer);
                    dropUnchecked(br, 8 * first);
                    out -= first;
                    if (head.count > 3) {
                        refillUnchecked(br);
                        storeThreeLiterals(out, br.bitBuffer);
                        dropUnchecked(br, 8 * (head.count - first));
                        out -= head.count - first;
                    }
                }
            }
            refillUnchecked(br);
            c = &s.classes[br.bitBuffer & 7];
        } else {
            c = &s.flaggedClasses[(br.bitBuffer >> 1) & 7];
        }
        const BitWord bits = br.bitBuffer;
        dropUnchecked(br, c->headerBits);
        const auto rawOffset = static_cast<uint32_t>(bits >> c->offsetShift) & c->offsetMask;
        const uint32_t offset = valueFromStreamOrder(rawOffset, 16) >> c->valueShift;
        // The first length group of a long match is taken without a branch
        // on the class; only a group of all ones goes on to the loop.
        const uint32_t group = kGroupValues[(bits >> c->groupShift) & 7] & c->groupMask;
        uint32_t length = c->length + group;
        const auto room = static_cast<std::size_t>(out - destination);
        if (group == fmt::kLengthGroupMax)
            VORMEX_TRY(addGroups(br, fmt::kLengthGroupBits, length, static_cast<uint32_t>(room)));
        VORMEX_REQUIRE(length <= room && offset < static_cast<std::size_t>(end - out));
        if (offset >= 7 && length <= 8) {
            // The common short match: one word whose source lies at least a
            // word above; what it writes below the match is overwritten later.
            std::memcpy(out - kShortMatchWord, out - kShortMatchWord + offset + 1, 8);
        } else {
            copyMatch(out, room, length, offset);
        }
        out -= length;
    }
    s.reader = br;
    s.outputPosition = static_cast<uint32_t>(out - destination);
    return Status::kOk;
}

// Fills the match classes from the width table.
void classifyMatches(DecrunchState& s) {
    for (unsigned raw = 0; raw < 8; ++raw) {
        // The first bit read sits lowest: selector high bit, low bit, choice.
        const unsigned selector = (raw & 1) << 1 | (raw >> 1 & 1);
        const bool choice = (raw >> 2 & 1) != 0;
        const bool isLong = selector == fmt::kLongSelector;
        const unsigned width = !isLong  ? s.widths[selector]
                               : choice ? s.widths[fmt::kLongSelector]
                                        : fmt::kShortOffsetBits;
        for (unsigned flagBits = 0; flagBits < 2; ++flagBits) {
            MatchClass& c = flagBits != 0 ? s.flaggedClasses[raw] : s.classes[raw];
            const unsigned offsetShift =
                flagBits + fmt::kSelectorBits + (isLong ? fmt::kChoiceBits : 0);
            // Only the fast loop reads these, and only for widths up to 16.
            c.offsetMask = width <= kMaxFastWidth ? (1u << width) - 1 : 0;
            c.offsetShift = static_cast<unsigned char>(offsetShift);
            c.valueShift = static_cast<unsigned char>(width <= kMaxFastWidth ? 16 - width : 0);
            c.groupShift = static_cast<unsigned char>(offsetShift + width);
            c.groupMask = isLong ? fmt::kLengthGroupMax : 0;
            c.headerBits = static_cast<unsigned char>(offsetShift + width +
                                                      (isLong ? fmt::kLengthGroupBits : 0));
            c.length = static_cast<unsigned char>(isLong ? fmt::kShortestLongMatch
                                                         : selector + fmt::kShortestMatch);
        }
    }
}

DecodePath detectDecodePath() {
    const X86Features x86 = detectX86Features();
    if (x86.avx2) return kPathAvx2;
    if (x86.ssse3) return kPathSsse3;
    if (x86.sse2) return kPathSse2;
    return kPathScalar;
}

// No cap until a test sets one.
std::atomic<int> gPathCap{kPathAvx2};

}  // namespace

int decodeImageOnPath(const unsigned char* image, unsigned char* destination, uint32_t imageLength,
                      uint32_t decrunchedSize, DecodePath path) {
    if (imageLength < fmt::kMinImageLength) return PPERR_DATA;
    if (decrunchedSize == 0) return 0;

    DecrunchState s;
    s.reader = startReading(image + fmt::kStreamOffset, image + imageLength - fmt::kTrailerLength);
    s.kernel = literalRunKernel(path);
    s.matchNext = false;
    std::memcpy(s.widths, image + fmt::kWidthTableOffset, fmt::kWidthCount);
    classifyMatches(s);
    s.destination = destination;
    s.outputPosition = decrunchedSize;
    s.decrunchedSize = decrunchedSize;

    unsigned maxWidth = 0;
    for (unsigned char w : s.widths) maxWidth = w > maxWidth ? w : maxWidth;
    // Offsets wider than the fast loop reads leave every token to the
    // careful path.
    const bool fast = maxWidth <= kMaxFastWidth;

    if (skipBits(s.reader, image[imageLength - fmt::kSkipCountFromEnd]) != Status::kOk)
        return PPERR_DATA;
    for (;;) {
        if (fast) {
            if (decodeFastTokens(s) != Status::kOk) return PPERR_DATA;
            if (s.outputPosition == 0) return 0;
        }
        if (decodeTokenCareful(s) != Status::kOk) return PPERR_DATA;
        if (s.outputPosition == 0) return 0;
    }
}

DecodePath bestDecodePath() {
    // Chosen once: the processor's features do not change while the
    // program runs.
    static const DecodePath best = detectDecodePath();
    return best;
}

DecodePath activeDecodePath() {
    const DecodePath best = bestDecodePath();
    const int cap = gPathCap.load(std::memory_order_relaxed);
    return cap < best ? static_cast<DecodePath>(cap) : best;
}

DecodePath capDecodePath(DecodePath cap) {
    gPathCap.store(cap, std::memory_order_relaxed);
    return activeDecodePath();
}

int decodeImage(const unsigned char* image, unsigned char* destination, uint32_t imageLength,
                uint32_t decrunchedSize) {
    return decodeImageOnPath(image, destination, imageLength, decrunchedSize, activeDecodePath());
}

}  // namespace vormex

void VORMEX_API ppDecrunchBuffer(const unsigned char* image, unsigned char* destination,
                                 uint32_t imageLength, uint32_t decrunchedSize) {
    vormex::decodeImage(image, destination, imageLength, decrunchedSize);
}

// The decrunched size of an image in memory, with the codec: no file is read.
int VORMEX_API ppGetUSize(const unsigned char* image, uint32_t imageLength, uint32_t* size) {
    using namespace vormex;
    if (image == nullptr || imageLength < format::kMagicLength) return 0;
    for (std::size_t i = 0; i < format::kMagicLength; ++i) {
        if (image[i] != format::kMagic[i]) return 0;
    }
    *size = format::sizeFieldValue(image + imageLength - format::kSizeFieldFromEnd);
    return 1;
}

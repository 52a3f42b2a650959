/*
 * Decodes from both ends downwards: a bit reader fetches stream bytes from just under the
 * four-byte trailer towards byte 8, while output fills from its last index to 0. The main loop
 * alternates literal runs and matches, and succeeds only when a token ends exactly at index 0. A
 * failed read sets a sticky flag that callers test before storing.
 */
#include "tests/support/reference_decoder.h"

#include "vormex/common.h"

namespace pptest {
namespace {

struct ReferenceReader {
    const uint8_t* image;
    uint32_t bitBuffer;
    uint32_t bitsLeft;
    uint32_t position;  // the byte fetched last; the next fetch is position - 1
    bool damaged;
};

// n bits, first bit most significant; the value keeps its low 32 bits.
uint32_t readBits(ReferenceReader& r, unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (r.bitsLeft == 0) {
            if (r.position <= 8) {  // the next byte would not be stream
                r.damaged = true;
                return 0;
            }
            --r.position;
            r.bitBuffer = r.image[r.position];
            r.bitsLeft = 8;
        }
        // Bits leave each byte lowest first but enter the value from the top: 0x06 read with n = 3
        // gives 0, 1, 1, so 3.
        v = 2 * v + (r.bitBuffer & 1u);
        r.bitBuffer >>= 1;
        --r.bitsLeft;
    }
    return v;
}

}  // namespace

int referenceDecode(const uint8_t* image, uint8_t* destination, uint32_t imageLength,
                    uint32_t decrunchedSize) {
    if (imageLength < 12) return PPERR_DATA;
    if (decrunchedSize == 0) return 0;
    const unsigned widths[4] = {image[4], image[5], image[6], image[7]};
    ReferenceReader r{image, 0, 0, imageLength - 4, false};
    uint32_t p = decrunchedSize;

    readBits(r, image[imageLength - 1]);
    bool expectFlag = true;
    while (!r.damaged) {
        // A failed flag read also returns 0 and enters this branch, where the damaged checks keep
        // it from storing anything.
        if (expectFlag && readBits(r, 1) == 0) {
            uint32_t count = 1;
            uint32_t group;
            do {
                group = readBits(r, 2);
                // Groups of 3 continue the count: 3, 3, 1 gives 1 + 7 = 8. Once count exceeds p
                // the run cannot fit, and the store loop rejects it.
                count += group;
            } while (group == 3 && !r.damaged && count <= p);
            for (uint32_t i = 0; i < count && !r.damaged; ++i) {
                const uint32_t value = readBits(r, 8);
                if (r.damaged) break;
                if (p == 0) return PPERR_DATA;
                --p;
                destination[p] = static_cast<uint8_t>(value);
            }
            if (r.damaged) break;
            if (p == 0) return 0;
            // A match must follow a run, so it carries no flag bit.
            expectFlag = false;
            continue;
        }
        if (r.damaged) break;
        const uint32_t selector = readBits(r, 2);
        uint32_t offset;
        uint32_t length;
        if (selector < 3) {
            offset = readBits(r, widths[selector]);
            length = selector + 2;
        } else {
            offset = readBits(r, readBits(r, 1) ? widths[3] : 7);
            length = 5;
            uint32_t group;
            do {
                group = readBits(r, 3);
                length += group;
            } while (group == 7 && !r.damaged && length <= p);
        }
        if (r.damaged) break;
        for (uint32_t i = 0; i < length; ++i) {
            if (p == 0) return PPERR_DATA;
            --p;
            // Offset 0 repeats the byte just written, so a match may read its own output; 64 bits
            // keep a large offset from wrapping past the bounds check.
            const uint64_t source = uint64_t(p) + 1 + offset;
            if (source >= decrunchedSize) return PPERR_DATA;
            destination[p] = destination[source];
        }
        if (p == 0) return 0;
        expectFlag = true;
    }
    return PPERR_DATA;
}

}  // namespace pptest

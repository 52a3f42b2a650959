// Test-only reference decoder, written step by step from the format's
// algorithm: one bit at a time, one byte fetched only when a bit of it is
// needed, every store and copy checked. Slow on purpose; the fast decoder is
// compared with it.
#ifndef VORMEX_TESTS_SUPPORT_REFERENCE_DECODER_H
#define VORMEX_TESTS_SUPPORT_REFERENCE_DECODER_H

#include <cstdint>

namespace pptest {

// Same contract as vormex::decodeImage: 0 for a well-formed image, PPERR_DATA when
// the stream needs a byte below byte 8, a store would go below index 0, a copy
// source would lie at or above the decrunched size, or the image is shorter
// than 12 bytes. A decrunched size of 0 reads nothing and is well formed.
int referenceDecode(const uint8_t* image, uint8_t* destination, uint32_t imageLength,
                    uint32_t decrunchedSize);

}  // namespace pptest

#endif

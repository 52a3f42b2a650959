// Internal interface of the decruncher, shared by the file operations, the
// command-line program and the tests.
#ifndef VORMEX_DECRUNCH_DECRUNCHER_H
#define VORMEX_DECRUNCH_DECRUNCHER_H

#include <stdint.h>

namespace vormex {

// Decrunches like ppDecrunchBuffer and says whether the image was well formed:
// 0 when the tokens brought the output position to exactly 0 at the end of a
// literal run or a match with no limit crossed, PPERR_DATA when the stream
// needed a byte below byte 8, a token would have stored below index 0, a
// match would have copied from at or above `decrunchedSize`, or the image is
// shorter than 12 bytes. A decrunched size of 0 is well formed and reads no
// stream bit. After PPERR_DATA the destination holds partial output.
int decodeImage(const unsigned char* image, unsigned char* destination, uint32_t imageLength,
                uint32_t decrunchedSize);

// The ways of moving long literal runs; all give the same bytes and the same
// result. Scalar works everywhere, SSE2, SSSE3 and AVX2 need the processor's
// vector instructions (and, for AVX2, the system's saving of its registers).
enum DecodePath { kPathScalar = 0, kPathSse2 = 1, kPathSsse3 = 2, kPathAvx2 = 3 };

// The highest path that this processor has, asked once.
DecodePath bestDecodePath();

// The path that decodeImage and ppDecrunchBuffer take: the best one, or the
// cap if that is lower.
DecodePath activeDecodePath();

// Caps the path of decodeImage, and so of every pp function, for the whole
// program: the tests and fuzzers run each path from one build. Returns the
// path now taken. The modules never call it; without a cap the best path is
// taken.
DecodePath capDecodePath(DecodePath cap);

// decodeImage on a given path, which must not be above bestDecodePath(); the
// tests and fuzzers compare the paths with each other.
int decodeImageOnPath(const unsigned char* image, unsigned char* destination, uint32_t imageLength,
                      uint32_t decrunchedSize, DecodePath path);

}  // namespace vormex

#endif

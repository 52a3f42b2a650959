// Internal interface of the decruncher, shared by the file operations and
// the tests.
#ifndef VORMEX_DECRUNCH_DECRUNCHER_H
#define VORMEX_DECRUNCH_DECRUNCHER_H

#include <stdint.h>

// Decrunches like ppDecrunchBuffer and says whether the image was well formed:
// 0 when the tokens brought the output position to exactly 0 at the end of a
// literal run or a match with no limit crossed, PPERR_DATA when the stream
// needed a byte below byte 8, a token would have stored below index 0, a
// match would have copied from at or above `decrunchedSize`, or the image is
// shorter than 12 bytes. A decrunched size of 0 is well formed and reads no
// stream bit. After PPERR_DATA the destination holds partial output.
int ppDecodeImage(const unsigned char* image, unsigned char* destination, uint32_t imageLength,
                  uint32_t decrunchedSize);

#endif

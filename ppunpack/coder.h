// The crunched image in memory: its header and trailer fields, and decoding
// it through the decrunching library.
#ifndef VORMEX_PPUNPACK_CODER_H
#define VORMEX_PPUNPACK_CODER_H

#include <cstdint>
#include <vector>

#include "ppunpack/outcome.h"

struct ImageInfo {
    uint64_t crunchedSize = 0;
    uint32_t decrunchedSize = 0;
    unsigned char widths[4] = {};
    unsigned char skipCount = 0;
};

// True when the bytes begin with "PP20".
bool hasMagic(const unsigned char* bytes, std::size_t size);

// Reads the fields of a crunched image: kFailNotCrunched without the magic,
// kFailDamaged for an image shorter than its fixed fields or longer than the
// decoder's 32-bit length.
Outcome inspectImage(const std::vector<unsigned char>& image, ImageInfo& info);

// Decodes an inspected image into `output`, which it resizes to the
// decrunched size: kFailDamaged when the stream does not decode cleanly,
// kFailNoMemory when the output cannot be allocated.
Outcome decodeImage(const std::vector<unsigned char>& image, const ImageInfo& info,
                    std::vector<unsigned char>& output);

#endif

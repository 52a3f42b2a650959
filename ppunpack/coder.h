// ppunpack's coder: the crunched image's fields, the longest file that can
// be one, and decoding through the decrunching library. ppcrunch takes it
// for -d, -t and -l.
#ifndef VORMEX_PPUNPACK_CODER_H
#define VORMEX_PPUNPACK_CODER_H

#include <cstddef>
#include <cstdint>

#include "cli/program.h"

namespace vormex::unpack {

// True when the `size` bytes at `bytes` begin with the magic.
bool hasMagic(const unsigned char* bytes, std::size_t size);

// The longest crunched file whose header holds `widths` (see coder.cpp).
std::uint64_t longestImage(const unsigned char widths[4]);

// The coder record of the decrunching direction.
const cli::Coder& coder();

}  // namespace vormex::unpack

#endif

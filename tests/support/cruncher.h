// Test-only PP20 image writer for the decoder's tests: crunched images from
// any bytes with any offset-width table (0 to 40 bits), any skip count and
// padding, with or without matches, and hand-made bit streams. The library's
// cruncher writes only the five standard tables with skip count 0, so these
// images are the ones it never makes; its parse is a plain greedy one. The
// exhaustive search that the library's optimal parse is checked against is
// optimal_reference.h. Never part of the library or the modules.
#ifndef VORMEX_TESTS_SUPPORT_CRUNCHER_H
#define VORMEX_TESTS_SUPPORT_CRUNCHER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pptest {

struct CrunchOptions {
    // Offset widths of the four match classes (image bytes 4 to 7). Widths
    // above 32 are written with leading zero bits.
    unsigned char widths[4] = {9, 10, 12, 13};
    // Bits at the end of the stream that carry no data (image byte L - 1).
    unsigned char skipCount = 0;
    // Value of the skipped bits and of the unread high bits of byte 8.
    uint8_t padding = 0;
    // How many candidates the match finder tries per position; 0 finds no
    // matches, so the stream is one literal run and the matches it needs.
    unsigned searchDepth = 32;
};

// Crunches `size` bytes (at most 16,777,215) into a whole PP20 image:
// magic, widths, bit stream and trailer.
std::vector<uint8_t> crunch(const uint8_t* data, std::size_t size, const CrunchOptions& options);

inline std::vector<uint8_t> crunch(const std::vector<uint8_t>& data,
                                   const CrunchOptions& options = {}) {
    return crunch(data.data(), data.size(), options);
}

// Writes an image from a bit sequence given in reading order: the first bit
// read is bits[0]. Adds magic, widths and trailer; `skipCount` padding bits
// are placed before the sequence. Lets tests build hand-made streams.
std::vector<uint8_t> layoutImage(const std::vector<bool>& bits, const unsigned char widths[4],
                                 uint32_t decrunchedSize, unsigned char skipCount,
                                 uint8_t padding = 0);

}  // namespace pptest

#endif

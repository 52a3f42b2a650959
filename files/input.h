// Reading a source to its end: the one loop with which the command-line
// core and packing read the files they code. The bytes are in a plain
// record from malloc, which the caller frees; no state is kept between
// calls.
#ifndef VORMEX_FILES_INPUT_H
#define VORMEX_FILES_INPUT_H

#include <cstddef>
#include <cstdint>

#include "files/system.h"

namespace vormex::files {

struct Input {
    unsigned char* bytes = nullptr;  // from malloc
    std::size_t size = 0;            // bytes read
    std::size_t capacity = 0;        // bytes allocated
};

// Layer results beside those of files/system.h.
enum : int {
    kTooLong = -4,   // the input holds more than the limit
    kNoMemory = -5,  // the buffer cannot grow
};

// Room for `wanted` bytes, keeping the `size` read; false when it cannot be
// allocated (the bytes are kept then).
bool reserve(Input& input, std::size_t wanted);

// Reads from `handle` until `input` holds `wanted` bytes (within its
// capacity) or the input ends; 0 or the read's error. Each call moves at
// most 16 MiB.
int readUpTo(Handle handle, Input& input, std::size_t wanted);

// Reads from `handle` to the end of its input, after the bytes `input`
// holds already, keeping at most `limit` bytes: kTooLong as soon as there
// are more. `expected` is a regular file's stated length, for the first
// buffer (with a byte beyond it, which shows at once whether there is more);
// 0 when it is not known (a stream, or /proc's 0), and the buffer starts at
// 64 KiB and doubles. 0, kTooLong, kNoMemory or the read's error; the
// caller decides whether the length read is the file's.
int readToEnd(Handle handle, Input& input, std::uint64_t expected, std::uint64_t limit);

}  // namespace vormex::files

#endif

// The seam where test programs reach into the file operations: their byte
// reads and heap allocations, one small function each. io_seam.cpp holds the
// real ones in an object of its own, so that a test program can link
// definitions of its own in their place (tests/support/io_seam.cpp) to make a
// read or an allocation fail or to count allocations. Not part of the
// exported functions.
#ifndef VORMEX_DECRUNCH_IO_SEAM_H
#define VORMEX_DECRUNCH_IO_SEAM_H

#include <cstddef>
#include <cstdio>

namespace vormex::io_seam {

// The next byte of the stream, or EOF at its end or on a read error.
int readByte(std::FILE* stream);

// A block from the library's heap, released with std::free; null when the
// heap has no room.
void* allocate(std::size_t size);

}  // namespace vormex::io_seam

#endif

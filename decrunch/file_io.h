// The file layer's byte reads and heap allocations, one small function each.
// file_io.cpp holds the real ones. They sit in an object of their own so
// that a test program can link definitions of its own in their place, to
// make a read or an allocation fail or to count allocations; they are not
// part of the exported functions.
#ifndef VORMEX_DECRUNCH_FILE_IO_H
#define VORMEX_DECRUNCH_FILE_IO_H

#include <cstddef>
#include <cstdio>

namespace ppfile {

// The next byte of the stream, or EOF at its end or on a read error.
int readByte(std::FILE* stream);

// A block from the library's heap, released with std::free; null when the
// heap has no room.
void* allocate(std::size_t size);

}  // namespace ppfile

#endif

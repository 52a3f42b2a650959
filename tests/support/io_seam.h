// Test programs that link tests/support/io_seam.cpp get its definitions
// of the file layer's byte reads and allocations (decrunch/io_seam.h) in
// place of the library's: they behave the same, count the allocations, and
// can be told to fail byte reads from a given offset of any file on, or
// every allocation.
#ifndef VORMEX_TESTS_SUPPORT_IO_SEAM_H
#define VORMEX_TESTS_SUPPORT_IO_SEAM_H

#include <cstddef>

namespace vxtest {

// Byte reads at this offset of a stream or later give EOF, as a read error
// does; a negative offset fails none (the default).
void failByteReadsFrom(long offset);

// While `fail` holds, every allocation gives null, as a heap without room
// does (false by default).
void failAllocations(bool fail);

// Allocations made since the program started.
std::size_t allocationCount();

}  // namespace vxtest

#endif

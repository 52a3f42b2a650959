/*
 * Both replacements work from process-wide variables: readByte checks the stream's position
 * against gFailFrom before it reads, and allocate counts a request before malloc, so failed ones
 * count too.
 */
#include "tests/support/io_seam.h"

#include <cstdlib>

#include "decrunch/io_seam.h"

namespace {

long gFailFrom = -1;
std::size_t gAllocations = 0;

}  // namespace

namespace vxtest {

void failByteReadsFrom(long offset) {
    gFailFrom = offset;
}

std::size_t allocationCount() {
    return gAllocations;
}

}  // namespace vxtest

namespace vormex::io_seam {

int readByte(std::FILE* stream) {
    if (gFailFrom >= 0 && std::ftell(stream) >= gFailFrom) return EOF;
    return std::fgetc(stream);
}

void* allocate(std::size_t size) {
    ++gAllocations;
    return std::malloc(size);
}

}  // namespace vormex::io_seam

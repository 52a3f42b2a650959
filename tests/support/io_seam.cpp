#include "tests/support/io_seam.h"

#include <cstdlib>

#include "decrunch/io_seam.h"

namespace {

long gFailFrom = -1;
bool gFailAllocations = false;
std::size_t gAllocations = 0;

}  // namespace

namespace vxtest {

void failByteReadsFrom(long offset) {
    gFailFrom = offset;
}

void failAllocations(bool fail) {
    gFailAllocations = fail;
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
    return gFailAllocations ? nullptr : std::malloc(size);
}

}  // namespace vormex::io_seam

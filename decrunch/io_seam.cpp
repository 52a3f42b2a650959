// The real byte reads and allocations of the file operations (io_seam.h).
#include "decrunch/io_seam.h"

#include <cstdlib>

namespace vormex::io_seam {

int readByte(std::FILE* stream) {
    return std::fgetc(stream);
}

void* allocate(std::size_t size) {
    return std::malloc(size);
}

}  // namespace vormex::io_seam

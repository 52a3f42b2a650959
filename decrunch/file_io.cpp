// The real byte reads and allocations of the file layer (see file_io.h).
#include "decrunch/file_io.h"

#include <cstdlib>

namespace ppfile {

int readByte(std::FILE* stream) {
    return std::fgetc(stream);
}

void* allocate(std::size_t size) {
    return std::malloc(size);
}

}  // namespace ppfile

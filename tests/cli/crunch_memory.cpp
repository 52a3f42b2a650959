// Prints what ppCrunchMemory states for one thread at every level, for
// memory_text_test.py, which holds ppcrunch's help and manual against it:
// one line per level, "LEVEL EMPTY LENGTH BYTES", where EMPTY is the memory
// for an empty source and BYTES that for the largest source, LENGTH bytes.
#include <cinttypes>
#include <cstdio>

#include "vormex/crunch.h"

int main() {
    for (uint32_t level = PP_LEVEL_MIN; level <= PP_LEVEL_MAX; ++level) {
        std::printf("%" PRIu32 " %" PRIu32 " %" PRIu32 " %" PRIu32 "\n", level,
                    ppCrunchMemory(0, level, 1), static_cast<uint32_t>(PP_MAX_DECRUNCHED_SIZE),
                    ppCrunchMemory(PP_MAX_DECRUNCHED_SIZE, level, 1));
    }
    return 0;
}

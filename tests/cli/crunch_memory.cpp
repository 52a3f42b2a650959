// Prints what ppCrunchMemoryWidths states for one thread at every level with
// ppcrunch's default table (best), for memory_table.py, which writes it into
// ppcrunch's manual, and memory_text_test.py, which holds ppcrunch's help
// and manual against it: one line per level, "LEVEL EMPTY LENGTH BYTES",
// where EMPTY is the memory for an empty source and BYTES that for the
// largest source, LENGTH bytes.
#include <cinttypes>
#include <cstdio>

#include "decrunch/format.h"
#include "vormex/crunch.h"

int main() {
    const unsigned char* widths = vormex::format::kStandardTables[PP_EFFICIENCY_BEST].widths;
    for (uint32_t level = PP_LEVEL_MIN; level <= PP_LEVEL_MAX; ++level) {
        std::printf("%" PRIu32 " %" PRIu32 " %" PRIu32 " %" PRIu32 "\n", level,
                    ppCrunchMemoryWidths(0, widths, level, 1),
                    static_cast<uint32_t>(PP_MAX_DECRUNCHED_SIZE),
                    ppCrunchMemoryWidths(PP_MAX_DECRUNCHED_SIZE, widths, level, 1));
    }
    return 0;
}

// ppcrunch's own options and its coder: a source's bytes into one crunched
// image through the crunching library.
#ifndef VORMEX_PPCRUNCH_CRUNCH_H
#define VORMEX_PPCRUNCH_CRUNCH_H

#include "cli/program.h"

namespace vormex::crunchcli {

// What ppcrunch's own options set: the record its option table fills and
// its coder reads.
struct Settings {
    bool decrunch = false;    // -d
    unsigned efficiency = 4;  // -e: PP_EFFICIENCY_*
    unsigned level = 9;       // -1 ... -9, --fast, --best
};

// The names that -e takes, by PP_EFFICIENCY_* value.
inline constexpr const char* kEfficiencyNames[] = {"fast", "mediocre", "good", "very-good", "best"};

const cli::Coder& crunchCoder();

}  // namespace vormex::crunchcli

#endif

// ppcrunch's own options and its coder: a source's bytes into one crunched
// image through the crunching library.
#ifndef VORMEX_PPCRUNCH_CRUNCH_H
#define VORMEX_PPCRUNCH_CRUNCH_H

#include "cli/program.h"

namespace vormex::crunchcli {

// What ppcrunch's own options set: the record its option table fills and
// its coder reads.
struct Settings {
    unsigned efficiency = 4;  // -e: PP_EFFICIENCY_*, AUTO included
    unsigned level = 9;       // -1 ... -9, --fast, --best
    // -w: an explicit table, which takes the place of -e's (the later of
    // the two counts).
    bool explicitWidths = false;
    unsigned char widths[4] = {};
};

// -e takes the names of decrunch/format.h's kEfficiencies.

// The table that -w's argument names: four widths of 1 to 16 separated by
// commas. False for anything else.
bool parseWidths(const char* text, unsigned char widths[4]);

const cli::Coder& crunchCoder();

}  // namespace vormex::crunchcli

#endif

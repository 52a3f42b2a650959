// ppcrunch's coder: a source's bytes into one crunched image through the
// crunching library.
#ifndef VORMEX_PPCRUNCH_CODER_H
#define VORMEX_PPCRUNCH_CODER_H

#include "cli/program.h"

namespace vormex::crunchcli {

const cli::Coder& coder();

// The name of an efficiency (PP_EFFICIENCY_*), as -e takes it.
const char* efficiencyName(unsigned efficiency);

}  // namespace vormex::crunchcli

#endif

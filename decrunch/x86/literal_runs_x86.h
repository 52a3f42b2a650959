// Long literal runs with the x86 vector instructions: SSE2 and SSSE3 sixteen
// bytes per step, AVX2 thirty-two (the contract in decrunch/literal_runs.h).
// Each kernel is compiled for its instruction set by a function attribute
// only, so the i686 module still runs on a processor without SSE2.
#ifndef VORMEX_DECRUNCH_X86_LITERAL_RUNS_X86_H
#define VORMEX_DECRUNCH_X86_LITERAL_RUNS_X86_H

#include "decrunch/literal_runs.h"

namespace vormex {

extern const LiteralRunKernel kLiteralRunsSse2;
extern const LiteralRunKernel kLiteralRunsSsse3;
extern const LiteralRunKernel kLiteralRunsAvx2;

}  // namespace vormex

#endif

// vormex: every `pp` function, for callers that want them all: the
// decrunching functions (vormex/decrunch.h) and the crunching functions
// (vormex/crunch.h), with what both share (vormex/common.h).
#ifndef VORMEX_PP_H
#define VORMEX_PP_H

#include "crunch.h"
#include "decrunch.h"

#endif

// What became of one file: the failure kinds that ppunpack reports, each with
// the system's error number where the system gave one.
#ifndef VORMEX_PPUNPACK_OUTCOME_H
#define VORMEX_PPUNPACK_OUTCOME_H

enum Failure {
    kFailNone = 0,
    kFailNotCrunched,  // does not begin with "PP20"
    kFailDamaged,      // too short, or the stream does not decode cleanly
    kFailOpen,         // the source cannot be opened
    kFailRead,         // the source cannot be read whole
    kFailWrite,        // the output cannot be created or written whole
    kFailExists,       // the output exists and -f was not given
    kFailNoMemory,     // a buffer cannot be allocated
    kFailDirectory,    // a folder named without -r
    kFailNotRegular,   // a device, a pipe or the like named as a source
    kFailInterrupted,  // the run is being interrupted
};

struct Outcome {
    int failure = kFailNone;
    int osError = 0;  // errno, or the Windows error code; 0 when none applies
};

#endif

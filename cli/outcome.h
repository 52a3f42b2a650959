// What became of one file: the failure kinds that the programs report, each
// with the system's error number where the system gave one.
#ifndef VORMEX_CLI_OUTCOME_H
#define VORMEX_CLI_OUTCOME_H

namespace vormex::cli {

enum Failure {
    kFailNone = 0,
    kFailNotCrunched,      // does not begin with "PP20"
    kFailDamaged,          // too short, or the stream does not decode cleanly
    kFailOpen,             // the source cannot be opened
    kFailRead,             // the source cannot be read whole
    kFailWrite,            // the output cannot be created or written whole
    kFailExists,           // the output exists and -f was not given
    kFailNoMemory,         // a buffer cannot be allocated
    kFailDirectory,        // a folder named without -r
    kFailNotRegular,       // a device, a pipe or the like named as a source
    kFailInterrupted,      // the run is being interrupted
    kFailSymbolicLink,     // a symbolic link named as a source without -f
    kFailTooLargeImage,    // longer than any crunched file can need
    kFailTooLargeSource,   // over the largest size a crunched file holds
    kFailAlreadyCrunched,  // crunching a file that begins with "PP20"
    kFailOutputFolder,     // the output's name is a folder
    kFailWrittenFrom,      // the output was written by an earlier file of this run
    kFailTerminalIn,       // data to be read from a terminal
    kFailTerminalOut,      // data to be written to a terminal
    kFailInternal,         // the crunched image did not decrunch back to its source
    kFailChanged,          // the source's length or time changed while it was read
};

// A file passed over rather than failed: the run ends with status 2 unless
// another file failed (1), as gzip and xz do.
constexpr bool isWarning(int failure) {
    return failure == kFailAlreadyCrunched || failure == kFailDirectory ||
           failure == kFailSymbolicLink;
}

struct Outcome {
    int failure = kFailNone;
    int osError = 0;  // errno, or the Windows error code; 0 when none applies
};

}  // namespace vormex::cli

#endif

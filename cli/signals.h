// Interruption: Ctrl+C (and, on Linux, SIGTERM, SIGHUP and SIGPIPE) removes
// every temporary output file that is being written before the program ends.
// SIGXFSZ is ignored, so that a write beyond the file-size limit fails like
// any other write and its temporary file is removed.
//
// Each worker owns one slot, which holds the path of the temporary file it
// is writing. A slot goes from idle to creating before the file is created
// and to open once it exists; the handler first marks the run interrupted,
// then waits out any slot that is creating and removes the file of every
// open one, with async-signal-safe calls only, and ends the program as the
// signal would have. A worker that finds the run interrupted before it
// creates a file creates none, so no file can appear after the handler has
// looked at its slot.
#ifndef VORMEX_CLI_SIGNALS_H
#define VORMEX_CLI_SIGNALS_H

#include <cstddef>

#include "files/system.h"

namespace vormex::cli {

// Longest temporary path a slot holds, in the system's characters,
// terminator included.
constexpr std::size_t kTempPathCapacity = 4096;

// Sets up `count` slots and installs the handlers. Called once, before the
// workers start; false when the slots cannot be allocated.
bool setUpInterruptHandling(unsigned count);

// Keeps the interrupting signals from the calling thread, or lets them in
// again. The main thread keeps them out while it starts the workers, which
// inherit that, so that on Linux the handler runs on the main thread and
// never on a worker in the middle of creating a file. Does nothing on
// Windows, whose handler has a thread of its own.
// Returns whether they were blocked before.
bool blockInterrupts(bool blocked);

// Claims `slot` for `path` before the file is created; the calling thread
// must have the interrupting signals blocked until tempFileCreated, so that
// the handler never waits on its own thread. False when the run
// is being interrupted or the path does not fit; nothing is to be created
// then.
bool beginTempFile(unsigned slot, const files::PathChar* path);

// The file of `slot` now exists (`created`), or its creation failed.
void tempFileCreated(unsigned slot, bool created);

// The file of `slot` has been renamed into place or removed.
void endTempFile(unsigned slot);

bool runInterrupted();

}  // namespace vormex::cli

#endif

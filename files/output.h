// The one way a file is written: the command-line core, packing and
// extraction all go through here.
//
// An output is created beside its destination: a file without a name where
// the system has them (O_TMPFILE on Linux), else a named temporary file in
// the destination's folder. The caller writes it, may read it back
// (packing compares the image it wrote), and then either commits it, which
// gives it the source's metadata and only then puts it in the destination's
// place (linked in, or renamed over, in one step), or discards it. A failure
// anywhere leaves the destination as it was and no temporary file behind:
// commit removes what it made when it fails, and discard removes the rest.
//
// A named temporary file exists only between the hooks' `naming` and `gone`,
// so that an interruption handler (cli/signals.h) knows every name to remove.
// No state is kept between calls beyond the Output record.
#ifndef VORMEX_FILES_OUTPUT_H
#define VORMEX_FILES_OUTPUT_H

#include <cstddef>
#include <cstdint>

#include "files/system.h"

namespace vormex::files {

// Called around a named temporary file's life: `naming` with its path
// before it is created (false: create none, the result is kRefused),
// `named` once the creation succeeded or failed, `gone` when it has been
// renamed into place or removed.
struct TempHooks {
    bool (*naming)(void* context, const PathChar* path);
    void (*named)(void* context, bool created);
    void (*gone)(void* context);
    void* context;
};

struct OutputRequest {
    const PathChar* destination;
    // ASCII that begins the temporary file's name, e.g. ".ppunpack-123-0-";
    // an attempt number and ".tmp" follow it.
    const char* tempTag;
    std::uint32_t mode;  // at most these permission bits
    bool replace;        // commit replaces what is at the destination
    // A destination that is a character device or a FIFO is written in
    // place instead of refused or replaced.
    bool intoDevice;
    const TempHooks* hooks;  // null for none
};

struct Output {
    const OutputRequest* request = nullptr;
    Handle handle = kNoHandle;
    bool unnamed = false;      // no name yet
    bool inPlace = false;      // a device, written where it is
    PathChar* temp = nullptr;  // the named temporary file, from malloc
    unsigned notGiven = 0;     // after a commit: the Metadata bits not given
};

// 0 with `output` open for writing, else the error and nothing created.
int create(const OutputRequest& request, Output& output);

// Writes all of `size` bytes at the end of what is written.
int write(Output& output, const unsigned char* data, std::size_t size);

// Reads the whole file back: 0 when it holds exactly `data`, kDifferent
// when it does not, or the read's error.
int compare(Output& output, const unsigned char* data, std::size_t size);

// Gives the file `source` (null: nothing) and puts it in the destination's
// place; without `replace` an existing destination is kept and the result
// is isExistsError(). On failure nothing is left but the destination as it
// was; `output` is closed either way.
int commit(Output& output, const Metadata* source);

// Closes the output and removes whatever it made; nothing after a commit.
void discard(Output& output);

}  // namespace vormex::files

#endif

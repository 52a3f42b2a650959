// The one way a file is written: the command-line core, packing and
// extraction all go through here.
//
// An output is created beside its destination: a file without a name where
// the system has them (O_TMPFILE on Linux), else a named temporary file in
// the destination's folder. Either is created for its owner alone (0600):
// whatever the source's mode, owner and group, nobody else can open the
// bytes while they are written, as with gzip and xz. The caller writes it,
// may read it back (packing compares the image it wrote), and then either
// commits it, which gives it its final permission bits, owner, group, ACL
// and times and only then puts it in the destination's place (linked in, or
// renamed over, in one step), or discards it. A failure anywhere leaves the
// destination as it was and no temporary file behind: commit removes what
// it made when it fails, and discard removes the rest.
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
    // The permission bits asked for a new file, as of open(2): what a
    // commit gives when its metadata carries none, less the umask (or as
    // the folder's default ACL allows).
    std::uint32_t mode;
    bool replace;  // commit replaces what is at the destination
    // A destination that is a character device or a FIFO, or a symbolic
    // link that does not lead to a regular file of its own (openInPlace in
    // files/system.h), is written in place instead of refused or replaced.
    bool intoDevice;
    const TempHooks* hooks;  // null for none
    // Commit writes the file to the disk before it is put in place, and the
    // folder after: for a caller that removes the source next, so that a
    // power cut cannot leave neither. It costs a wait for the disk, so only
    // such a caller asks for it.
    bool flush = false;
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

// Gives the file what `source` carries (null: nothing) and the request's
// mode where `source` has none, and puts it in the destination's place;
// without `replace` an existing destination is kept and the result is
// isExistsError(). On failure nothing is left but the destination as it
// was; `output` is closed either way. With `flush`, a folder that fails to
// flush once the file is in place gives its error with the file left there
// (the caller keeps its source).
int commit(Output& output, const Metadata* source);

// Closes the output and removes whatever it made; nothing after a commit.
void discard(Output& output);

}  // namespace vormex::files

#endif

// Sources and outputs on top of the system layer (files/system.h): one
// reading loop, one writing loop and the output that appears whole or not at
// all, the same on every platform.
#ifndef VORMEX_CLI_FILES_H
#define VORMEX_CLI_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/outcome.h"
#include "files/input.h"
#include "files/system.h"

namespace vormex::cli {

// Bytes that are not cleared before they are filled: the file layer's
// record (files/input.h), owned, and freed with the buffer.
struct Buffer : files::Input {
    Buffer() = default;
    Buffer(Buffer&& other) noexcept : files::Input(other) { other.forget(); }
    Buffer& operator=(Buffer&& other) noexcept;
    ~Buffer();

    // Room for `wanted` bytes, keeping the first `size`; false when it
    // cannot be allocated.
    bool reserve(std::size_t wanted) { return files::reserve(*this, wanted); }
    unsigned char* data() { return bytes; }
    const unsigned char* data() const { return bytes; }

private:
    void forget() { static_cast<files::Input&>(*this) = {}; }
};

// How many bytes a coder looks at before it says how much it accepts.
inline constexpr std::size_t kHeadLength = 8;

// A coder's gate on its input: given the first bytes (kHeadLength, or the
// whole input when it is shorter) it gives a failure, or through `limit` the
// longest input it takes, and `tooLarge` is the failure beyond that limit.
struct InputGate {
    Outcome (*admit)(const void* context, const unsigned char* head, std::size_t length,
                     std::uint64_t& limit);
    const void* context;
    int tooLarge;
};

// Reads the input of `handle` whole through the gate. For a regular file
// (`info` from its handle) the buffer is sized from its length, and a length
// beyond the limit is refused before anything past the head is read; a
// stream grows the buffer as it goes.
Outcome readInput(files::Handle handle, const files::FileState& info, const InputGate& gate,
                  Buffer& input);

// Reads the first kHeadLength and the last `tailLength` bytes of a regular
// file into `input` (head, then tail), or the whole file when it is shorter
// than both.
Outcome readHeadAndTail(files::Handle handle, const files::FileState& info, std::size_t tailLength,
                        Buffer& input);

// Writes all of `size` bytes.
int writeAll(files::Handle handle, const unsigned char* data, std::size_t size);

// Opens and creates are retried for a while when the process has too many
// files open, instead of failing the file.
// `path` is UTF-8.
int openReadRetrying(const std::string& path, bool followLinks, files::Handle& handle);

struct OutputFile {
    const std::string* path;
    const std::string* tempPrefix;   // ".PROGRAM-PID-", then the slot: a temporary file's name
    bool replace;                    // -f: whatever is at the path is replaced by the rename
    const files::FileState* source;  // mode, owner and times to give the output; null for none
    unsigned slot;                   // the worker's interruption slot (signals.h)
};

// Writes `data` through the file layer (files/output.h): to a new file beside
// the output, created with at most the source's permission bits, given the
// source's metadata and then linked or renamed into place. Without `replace`
// an existing output (a symbolic link included) is kept and the result is
// kFailExists: the link or rename refuses to replace, so the caller's
// earlier look is only a saving; a link is never written through. On any
// failure nothing is left behind. `written` is the identity of the new file.
// `notGiven` takes the files::Metadata bits of the source that the new
// file could not be given (the file is written all the same).
Outcome writeOutputFile(const OutputFile& output, const unsigned char* data, std::size_t size,
                        files::FileId& written, unsigned& notGiven);

}  // namespace vormex::cli

#endif

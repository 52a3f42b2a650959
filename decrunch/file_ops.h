// Internal interface of the file operations for callers that hold paths in
// either of two forms: the Unicode entry points of the 64-bit Windows module
// pass UTF-16 paths, which are opened through the wide C runtime so that any
// name works, whatever the system's code page. Other builds have narrow paths
// only, so the 32-bit module stays as it was. The exported pp functions are
// these operations on a narrow path.
#ifndef VORMEX_DECRUNCH_FILE_OPS_H
#define VORMEX_DECRUNCH_FILE_OPS_H

#include <stdint.h>

#include "decrunch/config.h"

namespace vormex {

// A path in one of the two forms; a record with no text set names no file.
struct FilePath {
    const char* narrow;  // 8-bit text in the system's code page
#if VORMEX_WIDE_PATHS
    const wchar_t* wide;  // UTF-16; used instead of `narrow` when set
#endif
};

inline FilePath narrowPath(const char* text) {
    FilePath path{};
    path.narrow = text;
    return path;
}

#if VORMEX_WIDE_PATHS
inline FilePath widePath(const wchar_t* text) {
    FilePath path{};
    path.wide = text;
    return path;
}
#endif

// As ppIsPPFile; the stream asks the file system for the four bytes of the
// magic and no more.
int isCrunchedFile(FilePath path);
// As ppGetUSizeFromFile, ppLoadFile and ppDecrunchFile.
int readDecrunchedSize(FilePath path, uint32_t* size);
int loadCrunchedFile(FilePath path, unsigned char** buffer, uint32_t* size);
// `giveTime`: the destination gets the crunched file's modification time,
// before it takes the destination's place.
int decrunchFile(FilePath source, FilePath destination, bool giveTime);
// The second half of decrunchFile, for a caller that tells a failure to read
// the crunched file from one to write the destination: writes the `size`
// bytes at `decrunched` to `destination` as decrunchFile does, with the
// modification time of `timeFrom` (none when it names no file). 0,
// PPERR_OPEN when no file can be created there, or PPERR_WRITE.
int writeDecrunchedFile(const unsigned char* decrunched, uint32_t size, FilePath destination,
                        FilePath timeFrom);

}  // namespace vormex

#endif

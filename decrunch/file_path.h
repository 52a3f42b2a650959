// Internal interface of the file operations for callers that hold paths in
// either of two forms: the Unicode entry points of the 64-bit Windows module
// pass UTF-16 paths, which are opened through the wide C runtime so that any
// name works, whatever the system's code page. Other builds have narrow paths
// only, so the 32-bit module stays as it was. The exported pp functions are
// these operations on a narrow path.
#ifndef VORMEX_DECRUNCH_FILE_PATH_H
#define VORMEX_DECRUNCH_FILE_PATH_H

#include <stdint.h>

// A path in one of the two forms; a record with no text set names no file.
struct PPPath {
    const char* narrow;  // 8-bit text in the system's code page
#ifdef _WIN64
    const wchar_t* wide;  // UTF-16; used instead of `narrow` when set
#endif
};

inline PPPath ppNarrowPath(const char* text) {
    PPPath path{};
    path.narrow = text;
    return path;
}

#ifdef _WIN64
inline PPPath ppWidePath(const wchar_t* text) {
    PPPath path{};
    path.wide = text;
    return path;
}
#endif

// As ppIsPPFile; the stream asks the file system for the four bytes of the
// magic and no more.
int ppIsPPPath(PPPath path);
// As ppGetUSizeFromFile, ppLoadFile and ppDecrunchFile.
int ppGetUSizeFromPath(PPPath path, uint32_t* size);
int ppLoadPath(PPPath path, unsigned char** buffer, uint32_t* size);
int ppDecrunchPath(PPPath source, PPPath destination);

#endif

// Packing: PackFiles (and PackFilesW in the 64-bit Windows module) crunch one
// file into a new crunched file, with the table and level of the packing
// options (plugin/options.h: by default the best table and the optimal
// parse). Built where VORMEX_PACKING is set (the 64-bit Windows module
// and the Linux module); the 32-bit Windows module refuses packing instead.
//
// The archive appears whole or not at all: the image is written through the
// file layer (files/output.h) beside PackedFile, read back and compared,
// given the source's permission bits and times, and renamed over
// PackedFile. An existing PackedFile (the host has asked the user about it
// before calling) is replaced by that rename, so it stays as it was on any
// failure and a reader never sees a partial file.
#ifndef VORMEX_PLUGIN_PACKING_H
#define VORMEX_PLUGIN_PACKING_H

#include "decrunch/config.h"
#include "plugin/wcx.h"

// Flags that PackFiles receives.
enum {
    PK_PACK_MOVE_FILES = 1,  // remove the source once the archive is in place, if unchanged
    PK_PACK_SAVE_PATHS = 2,  // a crunched file keeps no names, so this changes nothing
    PK_PACK_ENCRYPT = 4,     // refused: the format has no encryption
};

// The host's progress callbacks: the name of the file being packed and the
// number of its bytes done since the last call; 0 asks to stop.
typedef int(VORMEX_API* tProcessDataProc)(char* FileName, int Size);
#if VORMEX_WIDE_PATHS
typedef int(VORMEX_API* tProcessDataProcW)(wchar_t* FileName, int Size);
#endif

extern "C" {

// Keep `callback` for packing when hArcData is the handle -1, which the host
// passes when no archive is open; a callback for an open archive is not kept,
// as listing, testing and extracting report no progress. The ANSI callback
// gets names in the system's code page (UTF-8 on Linux), the W one UTF-16.
// The Linux build declares SetProcessDataProc in plugin/wcx.h.
#ifdef _WIN32
void VORMEX_API SetProcessDataProc(void* hArcData, void* callback);
#endif
#if VORMEX_WIDE_PATHS
void VORMEX_API SetProcessDataProcW(void* hArcData, void* callback);

int VORMEX_API PackFilesW(wchar_t* PackedFile, wchar_t* SubPath, wchar_t* SrcPath, wchar_t* AddList,
                          int Flags);
#endif
}

#endif

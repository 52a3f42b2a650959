// Packing: PackFiles (and PackFilesW in the 64-bit Windows module) crunch one
// file into a crunched file, with the table and level of the packing
// options (plugin/options.h: by default the table of the file replaced, best
// for a new archive, and the optimal parse). Built where VORMEX_PACKING is
// set (the 64-bit Windows module and the Linux module); the 32-bit Windows
// module refuses packing instead.
//
// A crunched file holds one file, named after the archive without its last
// extension as the listing shows it. The host calls PackFiles on an archive
// that is already there to add files to it (copying into it, saving an
// entry edited in place) as well as to pack onto a name it has asked the
// user about. So a PackedFile that exists is packed over only when AddList
// holds that one name alone (compared as the file system compares names:
// ignoring case on Windows, byte for byte on Linux), and then with the old
// file's offset widths unless the options choose a table. Any other name,
// several names, and a PackedFile that is not a crunched file are refused
// (E_NOT_SUPPORTED), the file left as it is. A source that is crunched
// already is refused too. Where the host shows messages for plugins, the
// user is told why (plugin/user_messages.h).
//
// The archive appears whole or not at all: the image is written through the
// file layer (files/output.h) beside PackedFile, read back and compared,
// given the source's permission bits and times, and renamed into place:
// over the file that it replaces, or, for a new archive, never over a file
// that has appeared there since it was looked at. PackedFile stays as it
// was on any failure and a reader never sees a partial file.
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

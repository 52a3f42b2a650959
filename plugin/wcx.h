// The host's side of the WCX packer-plugin interface: the records that the
// file manager passes in, its result and operation codes, and the functions
// that this plugin exports to it.
//
// The records keep the host's own field names. They are declared with their
// real field types, so that the same declarations give the 32-bit layout for
// the Windows module and the 64-bit layout (pointers of 8 bytes) for a build
// for a 64-bit host; the offsets of both are checked below.
#ifndef VORMEX_PLUGIN_WCX_H
#define VORMEX_PLUGIN_WCX_H

#include <cstddef>

#include "decrunch/pp.h"

// Host result codes.
enum {
    E_END_ARCHIVE = 10,     // no more entries in the archive
    E_BAD_DATA = 12,        // the entry cannot be tested or extracted
    E_UNKNOWN_FORMAT = 14,  // not an archive of ours, or not readable
    E_ECLOSE = 17,          // nothing to close
    E_TOO_MANY_FILES = 23,  // no free archive slot
    E_NOT_SUPPORTED = 24,   // the operation is not offered
};

// Operations that ProcessFile receives.
enum {
    PK_SKIP = 0,
    PK_TEST = 1,
    PK_EXTRACT = 2,
};

// Capability flags reported by GetPackerCaps.
enum {
    PK_CAPS_NEW = 1,
    PK_CAPS_OPTIONS = 16,
};

// Longest path the host hands over, terminator included (MAX_PATH).
constexpr std::size_t WCX_MAX_PATH = 260;

struct tOpenArchiveData {
    char* ArcName;
    int OpenMode;
    int OpenResult;
    char* CmtBuf;
    int CmtBufSize;
    int CmtSize;
    int CmtState;
};

struct tHeaderData {
    char ArcName[WCX_MAX_PATH];
    char FileName[WCX_MAX_PATH];
    int Flags;
    int PackSize;
    int UnpSize;
    int HostOS;
    int FileCRC;
    int FileTime;
    int UnpVer;
    int Method;
    int FileAttr;
    char* CmtBuf;
    int CmtBufSize;
    int CmtSize;
    int CmtState;
};

// Offsets of the fields that the plugin touches, for the 32-bit module and
// for a 64-bit build, where the pointers widen and the fields after them move.
constexpr bool kWcxPointers32 = sizeof(void*) == 4;
static_assert(sizeof(int) == 4, "the host's integer fields are 32 bits wide");
static_assert(offsetof(tOpenArchiveData, ArcName) == 0);
static_assert(offsetof(tOpenArchiveData, OpenMode) == (kWcxPointers32 ? 4 : 8));
static_assert(offsetof(tOpenArchiveData, OpenResult) == (kWcxPointers32 ? 8 : 12));
static_assert(sizeof(tOpenArchiveData) == (kWcxPointers32 ? 28 : 40));
static_assert(offsetof(tHeaderData, FileName) == 260);
static_assert(offsetof(tHeaderData, PackSize) == 524);
static_assert(offsetof(tHeaderData, UnpSize) == 528);
static_assert(offsetof(tHeaderData, FileTime) == 540);
static_assert(sizeof(tHeaderData) == (kWcxPointers32 ? 572 : 584));

extern "C" {

// Open archives: one crunched file is one archive holding one entry.
void* VORMEX_API OpenArchive(tOpenArchiveData* ArchiveData);
int VORMEX_API ReadHeader(void* hArcData, tHeaderData* HeaderData);
int VORMEX_API ProcessFile(void* hArcData, int Operation, char* DestPath, char* DestName);
int VORMEX_API CloseArchive(void* hArcData);

// What the plugin offers, and the operations that it refuses.
int VORMEX_API GetPackerCaps(void);
int VORMEX_API PackFiles(char* PackedFile, char* SubPath, char* SrcPath, char* AddList, int Flags);
int VORMEX_API DeleteFiles(char* PackedFile, char* DeleteList);

// Accepts the host's volume-change or progress callback and keeps nothing.
// The module exports it as both SetChangeVolProc and SetProcessDataProc.
void VORMEX_API SetCallbackProc(void* hArcData, void* callback);

#ifndef _WIN32
// The Linux build's names for SetCallbackProc: aliases of it, one function.
// The Windows module maps these names to it in its export table instead.
void SetChangeVolProc(void* hArcData, void* callback);
void SetProcessDataProc(void* hArcData, void* callback);
#endif

// On Windows shows the About box: Parent is the host's window, DllInstance
// the module whose dialog template is shown. On Linux there is no About box
// and it returns at once.
void VORMEX_API ConfigurePacker(void* Parent, void* DllInstance);
}

#endif

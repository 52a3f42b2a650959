// The host's side of the WCX packer-plugin interface: the records that the
// file manager passes in, its result and operation codes, and the functions
// that this plugin exports to it.
//
// The records keep the host's own field names. They are declared with their
// real field types, so that the same declarations give the 32-bit layout for
// vormex.wcx and the 64-bit layout (pointers of 8 bytes) for vormex.wcx64;
// the offsets of both are checked below. The Unicode records hold UTF-16
// text: wchar_t on Windows, char16_t of the same size elsewhere, so that
// their layouts are checked on every build.
#ifndef VORMEX_PLUGIN_WCX_H
#define VORMEX_PLUGIN_WCX_H

#include <cstddef>
#include <cstdint>

#include "decrunch/config.h"
#include "vormex/common.h"

// Host result codes, of every module: the 32-bit one, which does not pack,
// included. "A file" is the archive or the extracted file when listing,
// testing and extracting, the source or the new archive when packing.
enum {
    E_END_ARCHIVE = 10,     // no more entries in the archive
    E_NO_MEMORY = 11,       // a buffer cannot be had
    E_BAD_DATA = 12,        // damaged crunched data, or a handle naming no open archive
    E_UNKNOWN_FORMAT = 14,  // not an archive of ours, or not readable
    E_EOPEN = 15,           // a file that is there cannot be opened
    E_ECREATE = 16,         // a file cannot be made where the host says
    E_ECLOSE = 17,          // nothing to close
    E_EREAD = 18,           // a file cannot be read whole
    E_EWRITE = 19,          // a file cannot be written whole
    E_EABORTED = 21,        // the progress callback asked to stop
    E_NO_FILES = 22,        // the list names no file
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
    PK_CAPS_BY_CONTENT = 64,   // the host may ask CanYouHandleThisFile about any file
    PK_CAPS_SEARCHTEXT = 128,  // the host may search for text inside the entry
};

// What GetBackgroundFlags reports: the operations that the host may run in
// several threads at once.
enum {
    BACKGROUND_UNPACK = 1,
    BACKGROUND_PACK = 2,
};

// Longest path the host hands over, terminator included: MAX_PATH through
// the ANSI functions, 1024 UTF-16 units through the Unicode ones.
constexpr std::size_t WCX_MAX_PATH = 260;
constexpr std::size_t WCX_MAX_PATH_W = 1024;

#ifdef _WIN32
using WcxWideChar = wchar_t;
#else
using WcxWideChar = char16_t;
#endif
static_assert(sizeof(WcxWideChar) == 2, "the host's Unicode text is UTF-16");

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

struct tOpenArchiveDataW {
    WcxWideChar* ArcName;
    int OpenMode;
    int OpenResult;
    char* CmtBuf;
    int CmtBufSize;
    int CmtSize;
    int CmtState;
};

struct tHeaderDataExW {
    WcxWideChar ArcName[WCX_MAX_PATH_W];
    WcxWideChar FileName[WCX_MAX_PATH_W];
    int Flags;
    unsigned int PackSize;
    unsigned int PackSizeHigh;
    unsigned int UnpSize;
    unsigned int UnpSizeHigh;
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
    char Reserved[1024];
};

// What the host hands over once after loading the plugin: this record's
// size, the version of its plugin interface, and an INI file (a complete
// path in the system's code page, UTF-8 on Linux) where a plugin may keep
// settings in a section of its own beside those of other plugins.
struct PackDefaultParamStruct {
    int size;
    uint32_t PluginInterfaceVersionLow;
    uint32_t PluginInterfaceVersionHi;
    char DefaultIniName[WCX_MAX_PATH];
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

static_assert(offsetof(PackDefaultParamStruct, PluginInterfaceVersionHi) == 8);
static_assert(offsetof(PackDefaultParamStruct, DefaultIniName) == 12);
static_assert(sizeof(PackDefaultParamStruct) == 272);

static_assert(offsetof(tOpenArchiveDataW, ArcName) == 0);
static_assert(offsetof(tOpenArchiveDataW, OpenMode) == (kWcxPointers32 ? 4 : 8));
static_assert(offsetof(tOpenArchiveDataW, OpenResult) == (kWcxPointers32 ? 8 : 12));
static_assert(offsetof(tOpenArchiveDataW, CmtBuf) == (kWcxPointers32 ? 12 : 16));
static_assert(offsetof(tOpenArchiveDataW, CmtState) == (kWcxPointers32 ? 24 : 32));
static_assert(sizeof(tOpenArchiveDataW) == (kWcxPointers32 ? 28 : 40));
static_assert(offsetof(tHeaderDataExW, FileName) == 2048);
static_assert(offsetof(tHeaderDataExW, Flags) == 4096);
static_assert(offsetof(tHeaderDataExW, PackSize) == 4100);
static_assert(offsetof(tHeaderDataExW, PackSizeHigh) == 4104);
static_assert(offsetof(tHeaderDataExW, UnpSize) == 4108);
static_assert(offsetof(tHeaderDataExW, UnpSizeHigh) == 4112);
static_assert(offsetof(tHeaderDataExW, FileTime) == 4124);
static_assert(offsetof(tHeaderDataExW, FileAttr) == 4136);
static_assert(offsetof(tHeaderDataExW, CmtBuf) == (kWcxPointers32 ? 4140 : 4144));
static_assert(offsetof(tHeaderDataExW, CmtState) == (kWcxPointers32 ? 4152 : 4160));
static_assert(offsetof(tHeaderDataExW, Reserved) == (kWcxPointers32 ? 4156 : 4164));
static_assert(sizeof(tHeaderDataExW) == (kWcxPointers32 ? 5180 : 5192));

extern "C" {

// Open archives: one crunched file is one archive holding one entry. A test
// or an extraction that fails gives the result that names its cause (the
// table of plugin/archives.cpp), E_BAD_DATA for damaged data only.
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

// Parent is the host's window, DllInstance the module whose dialog template
// is shown. vormex.wcx shows its About box. Where the module packs, the
// packing options: vormex.wcx64 shows their dialog (plugin/options_dialog.h);
// the Linux module shows its dialog through Double Commander's extension API
// (plugin/options_form.h) and, in a host that never handed that over, writes
// the options in use into the INI file that the host named, where they can
// be edited (plugin/options.h).
void VORMEX_API ConfigurePacker(void* Parent, void* DllInstance);

#if defined(VORMEX_PACKING) && !defined(_WIN32)
// Double Commander's extension API (plugin/host_extension.h): the host's
// record of functions for plugins, handed over once after loading, and the
// call before unloading.
void ExtensionInitialize(void* StartupInfo);
void ExtensionFinalize(void* Reserved);
#endif

#ifdef VORMEX_PACKING
// Keeps the INI file that the host names for the packing options, and reads
// them from it. A null record, one shorter than PackDefaultParamStruct or
// a name without its terminator changes nothing.
void VORMEX_API PackSetDefaultParams(PackDefaultParamStruct* dps);
#endif

#ifdef VORMEX_PACKING
// BACKGROUND_UNPACK | BACKGROUND_PACK: every operation is safe beside others.
int VORMEX_API GetBackgroundFlags(void);
#endif

#if VORMEX_WIDE_PATHS || !defined(_WIN32)
// TRUE (1) when the file can be opened and begins with "PP20", else 0;
// reads no more than those four bytes. vormex.wcx64's and the Linux
// module's capability words offer this detection by content.
int VORMEX_API CanYouHandleThisFile(char* FileName);
#endif

#if VORMEX_WIDE_PATHS
// The Unicode entry points of vormex.wcx64 (the 32-bit module has none):
// they behave as their ANSI twins on UTF-16 paths of up to WCX_MAX_PATH_W - 1
// units, and share the table of open archives with them. DeleteFilesW and
// SetChangeVolProcW are export names of the ANSI functions, which ignore
// their arguments; PackFilesW and SetProcessDataProcW are in packing.h.
void* VORMEX_API OpenArchiveW(tOpenArchiveDataW* ArchiveData);
int VORMEX_API ReadHeaderExW(void* hArcData, tHeaderDataExW* HeaderData);
int VORMEX_API ProcessFileW(void* hArcData, int Operation, wchar_t* DestPath, wchar_t* DestName);
int VORMEX_API CanYouHandleThisFileW(wchar_t* FileName);
#endif
}

#endif

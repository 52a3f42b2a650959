// The table of open archives behind OpenArchive, ReadHeader, ProcessFile and
// CloseArchive. An archive is one crunched file holding one entry; the
// handle that the host gets is the address of the archive's slot.
#ifndef VORMEX_PLUGIN_ARCHIVES_H
#define VORMEX_PLUGIN_ARCHIVES_H

#include <cstdint>

#include "decrunch/config.h"
#include "plugin/wcx.h"

constexpr uint32_t MAX_OPEN_ARCHIVES = 20;

// One slot serves an archive opened through OpenArchive or, in the 64-bit
// module, OpenArchiveW; its texts are kept in the form in which the path
// came.
struct ArchiveSlot {
    char entryName[WCX_MAX_PATH];    // reported by ReadHeader; see vormex::slotEntryName
    char archivePath[WCX_MAX_PATH];  // the path given to OpenArchive
    uint32_t unpackedSize;           // decrunched size read at open; 0 if unreadable
    uint64_t packedSize;             // the crunched file's length at open; 0 if unreadable
    int32_t hostTime;                // its last modification as the host's FileTime
    int32_t hostAttributes;          // its attributes as the host's FileAttr (Linux only)
    int32_t headerRead;              // 1 once ReadHeader has reported the entry
    // 0 while the slot is free; otherwise the archive's place among the open
    // ones in the order of opening (1 = opened first, openCount = opened last).
    uint32_t openRank;
    int32_t wide;  // 1 when opened through OpenArchiveW: the texts are the two below
#if VORMEX_WIDE_PATHS
    wchar_t entryNameW[WCX_MAX_PATH_W];
    wchar_t archivePathW[WCX_MAX_PATH_W];  // the path given to OpenArchiveW
#endif
};

// The only state that outlives a call: zero at load, kept until unload.
extern ArchiveSlot slotTable[MAX_OPEN_ARCHIVES];
extern uint32_t openCount;

namespace vormex {

// Writes the entry name of the archive at `path` into `slot.entryName` with
// the host's path rules (plugin/paths.h): the last path component without
// its last extension, after a backslash on Windows and bare on Linux. A
// component too long for the field is cut to fit.
void slotEntryName(const char* path, ArchiveSlot& slot);

// Builds the path that an extraction writes to, with the host's path rules
// (plugin/paths.h): DestName as given when it names its own root or DestPath
// is null or empty, otherwise joined under DestPath. False when DestName is
// null or the result does not fit a path of WCX_MAX_PATH bytes; `out` then
// holds no usable path.
bool hostDestination(const char* destPath, const char* destName, char (&out)[WCX_MAX_PATH]);

}  // namespace vormex

#endif

// Open archives: the host lists, tests and extracts a crunched file as an
// archive with one entry.
//
// Up to MAX_OPEN_ARCHIVES archives are open at once, each in a slot of
// slotTable; the handle is the slot's address. A slot is never given to two
// archives: OpenArchive takes the first free slot, and CloseArchive frees
// the slot that its handle names, or the slot taken last when the handle
// names no open archive. Each slot's openRank keeps the order of opening so
// that "taken last" stays true when archives are closed out of order.
//
// No file stays open between calls: OpenArchive reads only the magic and the
// trailer, and every test or extraction reads and decrunches the file anew.
//
// The host may call from several threads at once (GetBackgroundFlags): one
// lock guards the table, held only while a slot is taken, read, marked or
// freed. The files are read outside it, from a copy of the slot, so that a
// long extraction does not hold up the others.
//
// The ANSI and the Unicode entry points (the latter in the 64-bit Windows
// module only) are one implementation, templates over the character type: TextForm gives each form
// its path limit, its slot fields and its way to the file system. A slot keeps the texts of the
// form that opened it; ReadHeader of the other form converts the entry name with the system's code
// page.
#include "plugin/archives.h"

#include <cstddef>
#include <cstring>
#include <mutex>

#include "decrunch/config.h"
#include "decrunch/file_ops.h"
#include "plugin/file_facts.h"
#include "plugin/paths.h"
#include "vormex/decrunch.h"

#if VORMEX_WIDE_PATHS
#include <windows.h>
#endif

ArchiveSlot slotTable[MAX_OPEN_ARCHIVES];
uint32_t openCount;

namespace vormex {
namespace {

std::mutex tableLock;

template <typename Char>
struct TextForm;

template <>
struct TextForm<char> {
    static constexpr std::size_t kMaxPath = WCX_MAX_PATH;
    static constexpr int32_t kWide = 0;
    static char* entryName(ArchiveSlot& slot) { return slot.entryName; }
    static char* archivePath(ArchiveSlot& slot) { return slot.archivePath; }
    static FilePath path(const char* text) { return narrowPath(text); }
};

#if VORMEX_WIDE_PATHS
template <>
struct TextForm<wchar_t> {
    static constexpr std::size_t kMaxPath = WCX_MAX_PATH_W;
    static constexpr int32_t kWide = 1;
    static wchar_t* entryName(ArchiveSlot& slot) { return slot.entryNameW; }
    static wchar_t* archivePath(ArchiveSlot& slot) { return slot.archivePathW; }
    static FilePath path(const wchar_t* text) { return widePath(text); }
};
#endif

// The length of `text`, looking no further than the first `limit`
// characters: `limit` means that the text does not fit a path field.
template <typename Char>
std::size_t boundedLength(const Char* text, std::size_t limit) {
    std::size_t length = 0;
    while (length < limit && text[length] != Char(0)) ++length;
    return length;
}

FilePath archivePathOf(const ArchiveSlot& slot) {
#if VORMEX_WIDE_PATHS
    if (slot.wide != 0) return widePath(slot.archivePathW);
#endif
    return narrowPath(slot.archivePath);
}

template <typename Char, std::size_t N>
void copyText(const Char* from, Char (&to)[N]) {
    const std::size_t length = boundedLength(from, N - 1);
    std::memcpy(to, from, length * sizeof(Char));
    to[length] = Char(0);
}

#if VORMEX_WIDE_PATHS
// Across the forms, in the system's code page; a name too long for the
// field is cut to fit, as the entry name is cut.
template <std::size_t N>
void copyText(const wchar_t* from, char (&to)[N]) {
    char converted[WCX_MAX_PATH_W * 4];
    if (WideCharToMultiByte(CP_ACP, 0, from, -1, converted, sizeof converted, nullptr, nullptr) ==
        0) {
        converted[0] = '\0';
    }
    copyText(static_cast<const char*>(converted), to);
}

template <std::size_t N>
void copyText(const char* from, wchar_t (&to)[N]) {
    if (MultiByteToWideChar(CP_ACP, 0, from, -1, to, static_cast<int>(N)) == 0) to[0] = L'\0';
}
#endif

ArchiveSlot* findOpenSlot(const void* handle) {
    for (ArchiveSlot& slot : slotTable) {
        if (&slot == handle && slot.openRank != 0) return &slot;
    }
    return nullptr;
}

ArchiveSlot* findFreeSlot() {
    for (ArchiveSlot& slot : slotTable) {
        if (slot.openRank == 0) return &slot;
    }
    return nullptr;
}

ArchiveSlot* findLastTakenSlot() {
    for (ArchiveSlot& slot : slotTable) {
        if (slot.openRank == openCount) return &slot;
    }
    return nullptr;
}

// Frees the slot and closes the gap that it leaves in the order of opening.
// Its fields are left as they are.
void releaseSlot(ArchiveSlot& released) {
    for (ArchiveSlot& slot : slotTable) {
        if (slot.openRank > released.openRank) --slot.openRank;
    }
    released.openRank = 0;
    --openCount;
}

// What the host is told of a result of the decrunching library, by the file
// that it concerns: the archive as it is read and decrunched, or the
// destination as it is written. Only damaged data is E_BAD_DATA, which the
// host shows as a damaged archive; a sound archive that cannot be written
// out names the cause.
struct HostResult {
    int library;  // PPERR_*
    int reading;
    int writing;
};

constexpr HostResult kHostResults[] = {
    {PPERR_OPEN, E_EOPEN, E_ECREATE},                   // gone since the open; no folder there
    {PPERR_READ, E_EREAD, E_EREAD},                     // a read error
    {PPERR_NOMEM, E_NO_MEMORY, E_NO_MEMORY},            // no room for the image or the result
    {PPERR_NOTPP, E_UNKNOWN_FORMAT, E_UNKNOWN_FORMAT},  // no longer crunched
    {PPERR_WRITE, E_EWRITE, E_EWRITE},                  // a full disk, or no rename into place
    {PPERR_DATA, E_BAD_DATA, E_BAD_DATA},               // damaged, or too short to be crunched
};

enum class Concern { reading, writing };

// 0 for 0; a result that the table does not hold is E_BAD_DATA, the host's
// word for an entry that cannot be tested or extracted.
int hostResult(int library, Concern concern) {
    if (library == PPERR_OK) return 0;
    for (const HostResult& row : kHostResults) {
        if (row.library == library) return concern == Concern::reading ? row.reading : row.writing;
    }
    return E_BAD_DATA;
}

// Decrunches in memory and throws the result away: a test writes nothing.
int testArchive(const ArchiveSlot& slot) {
    unsigned char* decrunched = nullptr;
    uint32_t size = 0;
    const int loaded = loadCrunchedFile(archivePathOf(slot), &decrunched, &size);
    if (loaded != 0) return hostResult(loaded, Concern::reading);
    ppFreeBuffer(decrunched, size);
    return 0;
}

// The archive is decrunched in memory before the destination is touched, so
// that a failure of either is told apart.
template <typename Char>
int extractArchive(const ArchiveSlot& slot, const Char* destPath, const Char* destName) {
    using Form = TextForm<Char>;
    Char destination[Form::kMaxPath];
    if (!makeDestination(destPath, destName, destination, Form::kMaxPath, kHostPathRules)) {
        return E_ECREATE;
    }
    const FilePath archive = archivePathOf(slot);
    unsigned char* decrunched = nullptr;
    uint32_t size = 0;
    const int loaded = loadCrunchedFile(archive, &decrunched, &size);
    if (loaded != 0) return hostResult(loaded, Concern::reading);
    // The extracted file gets the crunched file's time before it appears.
    const int written = writeDecrunchedFile(decrunched, size, Form::path(destination), archive);
    ppFreeBuffer(decrunched, size);
    return hostResult(written, Concern::writing);
}

bool tableIsFull() {
    const std::lock_guard<std::mutex> held(tableLock);
    return openCount >= MAX_OPEN_ARCHIVES || findFreeSlot() == nullptr;
}

// OpenResult is written only when the open fails. The file is read before
// a slot is taken; a table that filled up meanwhile refuses as a full one.
template <typename Char>
void* openArchive(const Char* path, int& openResult) {
    using Form = TextForm<Char>;
    if (tableIsFull()) {
        openResult = E_TOO_MANY_FILES;
        return nullptr;
    }
    // A path too long for the slot cannot be kept, so it is refused like a
    // file that cannot be read.
    const std::size_t length =
        path != nullptr ? boundedLength(path, Form::kMaxPath) : Form::kMaxPath;
    if (length >= Form::kMaxPath || isCrunchedFile(Form::path(path)) == 0) {
        openResult = E_UNKNOWN_FORMAT;
        return nullptr;
    }

    ArchiveSlot opened{};
    makeEntryName(path, Form::entryName(opened), Form::kMaxPath, kHostPathRules);
    std::memcpy(Form::archivePath(opened), path, (length + 1) * sizeof(Char));
    opened.wide = Form::kWide;
    // A file that changed since the magic test still opens, with size 0.
    uint32_t size = 0;
    readDecrunchedSize(Form::path(path), &size);
    opened.unpackedSize = size;
    FileFacts facts{0, 0, 0};
    readFileFacts(Form::path(path), facts);
    opened.packedSize = facts.length;
    opened.hostTime = facts.hostTime;
    opened.hostAttributes = facts.hostAttributes;

    const std::lock_guard<std::mutex> held(tableLock);
    ArchiveSlot* slot = openCount < MAX_OPEN_ARCHIVES ? findFreeSlot() : nullptr;
    if (slot == nullptr) {
        openResult = E_TOO_MANY_FILES;
        return nullptr;
    }
    *slot = opened;
    slot->openRank = ++openCount;
    return slot;
}

// A copy of the open slot that `handle` names, taken under the lock; false
// when it names none.
bool copyOpenSlot(const void* handle, ArchiveSlot& copy) {
    const std::lock_guard<std::mutex> held(tableLock);
    const ArchiveSlot* slot = findOpenSlot(handle);
    if (slot == nullptr) return false;
    copy = *slot;
    return true;
}

// Fills FileName, PackSize, UnpSize and FileTime of either header record,
// FileAttr on Linux, and the two high words of the extended one; no other
// field: the host's records differ from the C layout after FileAttr.
template <typename Header>
int readHeader(void* handle, Header& header) {
    const std::lock_guard<std::mutex> held(tableLock);
    ArchiveSlot* slot = findOpenSlot(handle);
    if (slot == nullptr || slot->headerRead != 0) return E_END_ARCHIVE;
#if VORMEX_WIDE_PATHS
    if (slot->wide != 0) {
        copyText(static_cast<const wchar_t*>(slot->entryNameW), header.FileName);
    } else
#endif
    {
        copyText(static_cast<const char*>(slot->entryName), header.FileName);
    }
    header.FileTime = slot->hostTime;
#ifndef _WIN32
    header.FileAttr = slot->hostAttributes;
#endif
    header.UnpSize = static_cast<decltype(header.UnpSize)>(slot->unpackedSize);
    if constexpr (requires { header.UnpSizeHigh; }) {
        header.PackSize = static_cast<uint32_t>(slot->packedSize);
        header.PackSizeHigh = static_cast<uint32_t>(slot->packedSize >> 32);
        header.UnpSizeHigh = 0;
    } else {
        // The plain record has one signed field: a longer file shows as the
        // largest length it can hold.
        header.PackSize =
            slot->packedSize > INT32_MAX ? INT32_MAX : static_cast<int>(slot->packedSize);
    }
    slot->headerRead = 1;
    return 0;
}

template <typename Char>
int processFile(void* handle, int operation, const Char* destPath, const Char* destName) {
    ArchiveSlot slot;
    if (!copyOpenSlot(handle, slot)) return E_BAD_DATA;
    switch (operation) {
        case PK_TEST:
            return testArchive(slot);
        case PK_EXTRACT:
            return extractArchive(slot, destPath, destName);
        default:
            return 0;
    }
}

}  // namespace

void slotEntryName(const char* path, ArchiveSlot& slot) {
    makeEntryName(path, slot.entryName, WCX_MAX_PATH, kHostPathRules);
}

bool hostDestination(const char* destPath, const char* destName, char (&out)[WCX_MAX_PATH]) {
    return makeDestination(destPath, destName, out, WCX_MAX_PATH, kHostPathRules);
}

}  // namespace vormex

using vormex::findLastTakenSlot;
using vormex::findOpenSlot;
using vormex::openArchive;
using vormex::processFile;
using vormex::readHeader;
using vormex::releaseSlot;

void* VORMEX_API OpenArchive(tOpenArchiveData* ArchiveData) {
    return openArchive<char>(ArchiveData->ArcName, ArchiveData->OpenResult);
}

int VORMEX_API ReadHeader(void* hArcData, tHeaderData* HeaderData) {
    return readHeader(hArcData, *HeaderData);
}

int VORMEX_API ProcessFile(void* hArcData, int Operation, char* DestPath, char* DestName) {
    return processFile<char>(hArcData, Operation, DestPath, DestName);
}

int VORMEX_API CloseArchive(void* hArcData) {
    const std::lock_guard<std::mutex> held(vormex::tableLock);
    if (openCount == 0) return E_ECLOSE;
    ArchiveSlot* slot = findOpenSlot(hArcData);
    if (slot == nullptr) slot = findLastTakenSlot();
    releaseSlot(*slot);
    return 0;
}

#if VORMEX_WIDE_PATHS
void* VORMEX_API OpenArchiveW(tOpenArchiveDataW* ArchiveData) {
    return openArchive<wchar_t>(ArchiveData->ArcName, ArchiveData->OpenResult);
}

int VORMEX_API ReadHeaderExW(void* hArcData, tHeaderDataExW* HeaderData) {
    return readHeader(hArcData, *HeaderData);
}

int VORMEX_API ProcessFileW(void* hArcData, int Operation, wchar_t* DestPath, wchar_t* DestName) {
    return processFile<wchar_t>(hArcData, Operation, DestPath, DestName);
}

int VORMEX_API CanYouHandleThisFileW(wchar_t* FileName) {
    return vormex::isCrunchedFile(vormex::widePath(FileName));
}
#endif

#if VORMEX_WIDE_PATHS || !defined(_WIN32)
int VORMEX_API CanYouHandleThisFile(char* FileName) {
    return vormex::isCrunchedFile(vormex::narrowPath(FileName));
}
#endif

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
#include "plugin/archives.h"

#include <cstddef>
#include <cstring>

ArchiveSlot slotTable[MAX_OPEN_ARCHIVES];
uint32_t openCount;

namespace {

// Shown as the entry's packed size whatever the crunched file's length.
constexpr int kReportedPackSize = 100;

#ifdef _WIN32
// Windows paths: both separators, drive letters and UNC names. The host names
// the entry from the archive's root, so the name begins with a backslash.
constexpr bool kWindowsPaths = true;
constexpr char kEntryPrefix[] = "\\";
#else
// Linux paths: only '/' separates, and a backslash is an ordinary character.
// A leading backslash would become part of the extracted file's name.
constexpr bool kWindowsPaths = false;
constexpr char kEntryPrefix[] = "";
#endif
constexpr std::size_t kEntryPrefixLength = sizeof kEntryPrefix - 1;
constexpr char kJoinSeparator = kWindowsPaths ? '\\' : '/';

bool isSeparator(char c) {
    return c == '/' || (kWindowsPaths && c == '\\');
}

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// On Windows a drive letter ("C:..."), a root ("\..." or "/...") or a UNC
// name ("\\..."); on Linux a path from the root ("/...").
bool isCompletePath(const char* path) {
    if (!kWindowsPaths) return path[0] == '/';
    return isSeparator(path[0]) || (isAsciiLetter(path[0]) && path[1] == ':');
}

// The last component of `path`: on Windows after the last backslash, else
// after the last slash; on Linux after the last slash; else the whole path.
const char* lastComponent(const char* path) {
    const char* cut = kWindowsPaths ? std::strrchr(path, '\\') : nullptr;
    if (cut == nullptr) cut = std::strrchr(path, '/');
    return cut != nullptr ? cut + 1 : path;
}

// The length of `text`, looking no further than the first WCX_MAX_PATH bytes:
// WCX_MAX_PATH means that the text does not fit a path field.
std::size_t boundedLength(const char* text) {
    std::size_t length = 0;
    while (length < WCX_MAX_PATH && text[length] != '\0') ++length;
    return length;
}

// Appends `text` at `used`, keeping room for the terminator. False when it
// does not fit.
bool append(char (&out)[WCX_MAX_PATH], std::size_t& used, const char* text) {
    for (; *text != '\0'; ++text) {
        if (used + 1 >= WCX_MAX_PATH) return false;
        out[used++] = *text;
    }
    out[used] = '\0';
    return true;
}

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

// Decrunches in memory and throws the result away: a test writes nothing.
int testArchive(const ArchiveSlot& slot) {
    unsigned char* decrunched = nullptr;
    uint32_t size = 0;
    if (ppLoadFile(slot.archivePath, &decrunched, &size) != 0) return E_BAD_DATA;
    ppFreeBuffer(decrunched, size);
    return 0;
}

int extractArchive(const ArchiveSlot& slot, const char* destPath, const char* destName) {
    char destination[WCX_MAX_PATH];
    if (!MakeDestination(destPath, destName, destination)) return E_BAD_DATA;
    return ppDecrunchFile(slot.archivePath, destination) == 0 ? 0 : E_BAD_DATA;
}

}  // namespace

void MakeEntryName(const char* path, ArchiveSlot& slot) {
    const char* component = lastComponent(path);
    // The last extension goes; a full stop in a folder name is never seen. On
    // Linux a full stop that begins the component marks a hidden file, not an
    // extension, so that such a file still gives a name.
    const char* extension = std::strrchr(component, '.');
    if (!kWindowsPaths && extension == component) extension = nullptr;
    std::size_t length = extension != nullptr ? static_cast<std::size_t>(extension - component)
                                              : std::strlen(component);
    // Room for the prefix and the terminator.
    if (length > WCX_MAX_PATH - 1 - kEntryPrefixLength) {
        length = WCX_MAX_PATH - 1 - kEntryPrefixLength;
    }

    std::memcpy(slot.entryName, kEntryPrefix, kEntryPrefixLength);
    std::memcpy(slot.entryName + kEntryPrefixLength, component, length);
    slot.entryName[kEntryPrefixLength + length] = '\0';
}

bool MakeDestination(const char* destPath, const char* destName, char (&out)[WCX_MAX_PATH]) {
    if (destName == nullptr) return false;
    std::size_t used = 0;
    out[0] = '\0';
    if (!isCompletePath(destName) && destPath != nullptr && destPath[0] != '\0') {
        if (!append(out, used, destPath)) return false;
        const char separator[2] = {kJoinSeparator, '\0'};
        if (!isSeparator(out[used - 1]) && !append(out, used, separator)) return false;
    }
    return append(out, used, destName);
}

void* VORMEX_API OpenArchive(tOpenArchiveData* ArchiveData) {
    ArchiveSlot* slot = openCount < MAX_OPEN_ARCHIVES ? findFreeSlot() : nullptr;
    if (slot == nullptr) {
        ArchiveData->OpenResult = E_TOO_MANY_FILES;
        return nullptr;
    }
    // A path too long for archivePath cannot be kept, so it is refused like a
    // file that cannot be read.
    const char* path = ArchiveData->ArcName;
    const std::size_t length = path != nullptr ? boundedLength(path) : WCX_MAX_PATH;
    if (length >= WCX_MAX_PATH || ppIsPPFile(path) == 0) {
        ArchiveData->OpenResult = E_UNKNOWN_FORMAT;
        return nullptr;
    }

    MakeEntryName(path, *slot);
    std::memcpy(slot->archivePath, path, length + 1);
    // A file that changed since the magic test still opens, with size 0.
    uint32_t size = 0;
    ppGetUSizeFromFile(path, &size);
    slot->unpackedSize = size;
    slot->headerRead = 0;
    slot->openRank = ++openCount;
    return slot;
}

int VORMEX_API ReadHeader(void* hArcData, tHeaderData* HeaderData) {
    ArchiveSlot* slot = findOpenSlot(hArcData);
    if (slot == nullptr || slot->headerRead != 0) return E_END_ARCHIVE;
    std::memcpy(HeaderData->FileName, slot->entryName, std::strlen(slot->entryName) + 1);
    HeaderData->FileTime = 0;
    HeaderData->PackSize = kReportedPackSize;
    HeaderData->UnpSize = static_cast<int>(slot->unpackedSize);
    slot->headerRead = 1;
    return 0;
}

int VORMEX_API ProcessFile(void* hArcData, int Operation, char* DestPath, char* DestName) {
    const ArchiveSlot* slot = findOpenSlot(hArcData);
    if (slot == nullptr) return E_BAD_DATA;
    switch (Operation) {
        case PK_TEST:
            return testArchive(*slot);
        case PK_EXTRACT:
            return extractArchive(*slot, DestPath, DestName);
        default:
            return 0;
    }
}

int VORMEX_API CloseArchive(void* hArcData) {
    if (openCount == 0) return E_ECLOSE;
    ArchiveSlot* slot = findOpenSlot(hArcData);
    if (slot == nullptr) slot = findLastTakenSlot();
    releaseSlot(*slot);
    return 0;
}

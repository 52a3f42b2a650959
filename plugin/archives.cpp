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

#include "plugin/paths.h"

ArchiveSlot slotTable[MAX_OPEN_ARCHIVES];
uint32_t openCount;

namespace {

// Shown as the entry's packed size whatever the crunched file's length.
constexpr int kReportedPackSize = 100;

// The length of `text`, looking no further than the first WCX_MAX_PATH bytes:
// WCX_MAX_PATH means that the text does not fit a path field.
std::size_t boundedLength(const char* text) {
    std::size_t length = 0;
    while (length < WCX_MAX_PATH && text[length] != '\0') ++length;
    return length;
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
    makeEntryName(path, slot.entryName, WCX_MAX_PATH, kHostPathRules);
}

bool MakeDestination(const char* destPath, const char* destName, char (&out)[WCX_MAX_PATH]) {
    return makeDestination(destPath, destName, out, WCX_MAX_PATH, kHostPathRules);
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

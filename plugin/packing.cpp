// PackFiles: one file crunched into a crunched file (see packing.h).
//
// The road of one request: the flags, SubPath and AddList are checked first
// (a crunched file holds exactly one unnamed file, so folders, paths inside
// the archive and encryption are refused before any file is touched); the
// source is SrcPath joined with the first name. What stands at PackedFile is
// looked at next: a folder, or the source itself, is refused; a file there
// is packed over only when it is a crunched file and AddList holds its
// entry's name alone, and its four offset widths are kept for the crunch;
// a new archive takes one name only (E_TOO_MANY_FILES for more). The source
// is opened and read to its end and refused when it is crunched already;
// the archive's output is created beside PackedFile (so a folder that cannot
// take it fails before the work); the cruncher writes the image into a
// buffer of ppCrunchBound bytes with the options' table ("same" resolved:
// the replaced file's widths, else best), reporting its progress to the
// host's callback, and has decrunched and compared it before it returns; the
// image is written, read back, given the source's mode and times and renamed
// into place; with PK_PACK_MOVE_FILES the source is removed last, and only
// while it is still the file that was read. The refusals at an existing
// archive and of a crunched source, which the host's text for the result
// code does not explain, are told to the user in the module's words. Every
// buffer and handle is released within the call.
//
// On Windows every path is taken as UTF-16 (the ANSI entry converts from
// the system's code page), on Linux as the host's UTF-8.
#include "plugin/packing.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decrunch/config.h"
#include "decrunch/format.h"
#include "plugin/options.h"
#include "plugin/pack_files.h"
#include "plugin/paths.h"
#include "plugin/user_messages.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using vormex::kPackPathCapacity;
using vormex::PathChar;

// The host's packing callbacks, set through SetProcessDataProc(W) with the
// handle -1 before it calls PackFiles(W): the only state packing keeps
// between calls. A host that packs in several threads at once sets each
// packing's callback in the thread that then calls PackFiles, and its
// callback serves only that thread, so each thread keeps its own. A thread
// that never set one (a host that sets it once for all) gets the last one
// that any thread set.
template <typename Callback>
struct PackingCallback {
    static thread_local bool set;
    static thread_local Callback own;
    static std::atomic<Callback> last;

    static void keep(Callback callback) {
        set = true;
        own = callback;
        last.store(callback);
    }
    static Callback current() { return set ? own : last.load(); }
};
template <typename Callback>
thread_local bool PackingCallback<Callback>::set = false;
template <typename Callback>
thread_local Callback PackingCallback<Callback>::own = nullptr;
template <typename Callback>
std::atomic<Callback> PackingCallback<Callback>::last{nullptr};

using PackingCallbackA = PackingCallback<tProcessDataProc>;
#if VORMEX_WIDE_PATHS
using PackingCallbackW = PackingCallback<tProcessDataProcW>;
#endif

void* const kNoArchiveHandle = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

template <typename Char>
bool isSeparator(Char c) {
    return vxpaths::isSeparator(c, kHostPathRules);
}

// The host names a folder with a separator at its end.
template <typename Char>
bool namesFolder(const Char* entry) {
    return isSeparator(entry[vxpaths::length(entry) - 1]);
}

#ifdef _WIN32
// In a double-byte code page the byte of a backslash can end a character,
// so the ANSI name is looked at in UTF-16.
template <>
bool namesFolder(const char* entry) {
    wchar_t wide[kPackPathCapacity];
    if (MultiByteToWideChar(CP_ACP, 0, entry, -1, wide, static_cast<int>(kPackPathCapacity)) == 0) {
        return isSeparator(entry[vxpaths::length(entry) - 1]);
    }
    return namesFolder<wchar_t>(wide);
}
#endif

// The names that AddList holds: the first, and how many there are.
template <typename Char>
struct Request {
    const Char* name;
    std::size_t count;
};

// What the host asks for, looked at before any file is touched. 0 when it is
// one or more files to pack, with `request` set; otherwise the refusal. How
// many files an archive takes depends on what PackedFile holds, which is
// looked at next.
template <typename Char>
int checkRequest(const Char* subPath, const Char* addList, int flags, Request<Char>& request) {
    if ((flags & PK_PACK_ENCRYPT) != 0) return E_NOT_SUPPORTED;
    if (subPath != nullptr && subPath[0] != Char(0)) return E_NOT_SUPPORTED;
    if (addList == nullptr || addList[0] == Char(0)) return E_NO_FILES;
    // A folder comes before the files in it; it is refused whatever else
    // the list holds.
    std::size_t count = 0;
    bool folder = false;
    for (const Char* entry = addList; entry[0] != Char(0); entry += vxpaths::length(entry) + 1) {
        if (namesFolder(entry)) folder = true;
        ++count;
    }
    if (folder) return E_NOT_SUPPORTED;
    request = {addList, count};
    return 0;
}

// SrcPath and the name joined with one separator; false when it does not fit.
bool joinSource(const PathChar* folder, const PathChar* name, PathChar (&out)[kPackPathCapacity]) {
    std::size_t length = folder != nullptr ? vxpaths::length(folder) : 0;
    const bool needsSeparator = length > 0 && !isSeparator(folder[length - 1]);
    const std::size_t nameLength = vxpaths::length(name);
    if (length + (needsSeparator ? 1 : 0) + nameLength + 1 > kPackPathCapacity) return false;
    if (length > 0) std::memcpy(out, folder, length * sizeof(PathChar));
    if (needsSeparator) out[length++] = PathChar(kHostPathRules.joinSeparator);
    std::memcpy(out + length, name, (nameLength + 1) * sizeof(PathChar));
    return true;
}

bool copyPath(const PathChar* text, PathChar (&out)[kPackPathCapacity]) {
    const std::size_t length = vxpaths::length(text);
    if (length + 1 > kPackPathCapacity) return false;
    std::memcpy(out, text, (length + 1) * sizeof(PathChar));
    return true;
}

// The host's callback and the source's name in the forms that it takes; the
// cruncher's running count becomes the bytes done since the last call.
struct Progress {
    tProcessDataProc callback;
    char name[kPackPathCapacity * 3];
#if VORMEX_WIDE_PATHS
    tProcessDataProcW callbackW;
    wchar_t nameW[kPackPathCapacity];
#endif
    uint32_t reported;
};

int VORMEX_API reportProgress(void* context, uint32_t bytesDone) {
    Progress& progress = *static_cast<Progress*>(context);
    const int done = static_cast<int>(bytesDone - progress.reported);
    progress.reported = bytesDone;
#if VORMEX_WIDE_PATHS
    if (progress.callbackW != nullptr) return progress.callbackW(progress.nameW, done);
#endif
    return progress.callback(progress.name, done);
}

int hostResultOfCrunch(int result) {
    switch (result) {
        case 0:
            return 0;
        case PPERR_NOMEM:
            return E_NO_MEMORY;
        case PPERR_ABORTED:
            return E_EABORTED;
        case PPERR_TOOLARGE:
            return E_NOT_SUPPORTED;
        default:
            // PPERR_INTERNAL (the image did not decrunch back) and the
            // contract's other failures, none of which a sound build sees.
            return E_BAD_DATA;
    }
}

// Names in the UTF-8 of the user's messages.
#ifdef _WIN32
constexpr std::size_t kUtf8Capacity = kPackPathCapacity * 3;
#else
constexpr std::size_t kUtf8Capacity = kPackPathCapacity;
#endif

void toUtf8(const PathChar* text, char (&out)[kUtf8Capacity]) {
#ifdef _WIN32
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr) == 0) {
        out[0] = '\0';
    }
#else
    std::size_t length = vxpaths::length(text);
    if (length > kUtf8Capacity - 1) length = kUtf8Capacity - 1;
    std::memcpy(out, text, length);
    out[length] = '\0';
#endif
}

// A refusal that the host's text for E_NOT_SUPPORTED does not explain, and
// the names that its message gives.
enum class Refusal { notCrunched, anotherName, severalFiles, alreadyCrunched };

struct RefusalFacts {
    Refusal refusal;
    const PathChar* path;   // the archive, or the crunched source
    const PathChar* entry;  // the archive's entry: anotherName, severalFiles
    const PathChar* given;  // AddList's name: anotherName
    std::size_t count;      // AddList's names: severalFiles
};

// Tells the user where the host shows messages for plugins; the refusal
// stands either way.
void tellRefusal(const RefusalFacts& facts) {
    char file[kUtf8Capacity];
    char held[kUtf8Capacity] = "";
    char offered[kUtf8Capacity] = "";
    toUtf8(lastComponent(facts.path, kHostPathRules), file);
    if (facts.entry != nullptr) toUtf8(facts.entry, held);
    if (facts.given != nullptr) toUtf8(facts.given, offered);
    char text[kUtf8Capacity * 4 + 160];
    switch (facts.refusal) {
        case Refusal::notCrunched:
            std::snprintf(text, sizeof text,
                          "%s is not a crunched file; nothing was packed into it, and it is left "
                          "as it is.",
                          file);
            break;
        case Refusal::anotherName:
            std::snprintf(text, sizeof text,
                          "%s holds one file, \"%s\"; \"%s\" cannot be added beside it. Only a "
                          "file named \"%s\" can replace it.",
                          file, held, offered, held);
            break;
        case Refusal::severalFiles:
            std::snprintf(text, sizeof text,
                          "%s holds one file, \"%s\"; %lu files cannot be put in its place. Only "
                          "a file named \"%s\", alone, can replace it.",
                          file, held, static_cast<unsigned long>(facts.count), held);
            break;
        case Refusal::alreadyCrunched:
            std::snprintf(text, sizeof text,
                          "%s is already a crunched file; it is not crunched again, and nothing "
                          "was written.",
                          file);
            break;
    }
    vormex::tellUser(text);
}

// The name that the host lists for the archive at `archive`, as AddList
// names a file: without the rules' prefix.
void listedName(const PathChar* archive, PathChar (&out)[kPackPathCapacity]) {
    makeEntryName(archive, out, kPackPathCapacity, kHostPathRules);
    if (kHostPathRules.entryPrefix != '\0') {
        std::memmove(out, out + 1, vxpaths::length(out) * sizeof(PathChar));
    }
}

// Names as the file system compares them: NTFS ignores case (its own
// folding, which the ordinal comparison follows), a Linux file system does
// not.
bool sameFileName(const PathChar* a, const PathChar* b) {
#ifdef _WIN32
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
#else
    return std::strcmp(a, b) == 0;
#endif
}

// Packing over an existing archive replaces the one file it holds, and only
// with a file of that name: 0 when `name` (AddList's only name, as given,
// a folder part and all) is the listed entry's; else E_NOT_SUPPORTED, told
// to the user, with nothing touched.
int admitReplacement(const PathChar* archive, const vormex::ExistingArchive& existing,
                     const PathChar* name, std::size_t count) {
    if (!existing.crunched) {
        tellRefusal({Refusal::notCrunched, archive, nullptr, nullptr, 0});
        return E_NOT_SUPPORTED;
    }
    PathChar entry[kPackPathCapacity];
    listedName(archive, entry);
    if (count > 1) {
        tellRefusal({Refusal::severalFiles, archive, entry, nullptr, count});
        return E_NOT_SUPPORTED;
    }
    if (!sameFileName(name, entry)) {
        tellRefusal({Refusal::anotherName, archive, entry, name, count});
        return E_NOT_SUPPORTED;
    }
    return 0;
}

// The table that the crunch takes: an efficiency of the threaded crunch, or
// widths that are no standard table.
struct CrunchTable {
    bool byWidths;
    unsigned char widths[vormex::format::kWidthCount];
    uint32_t efficiency;
};

// The options' table, "same" resolved against what PackedFile holds. A
// standard table goes to the threaded crunch, whose image for it is the
// image of its widths.
CrunchTable tableOfCrunch(uint32_t chosen, const vormex::ExistingArchive& existing) {
    namespace format = vormex::format;
    CrunchTable table{false, {}, chosen};
    if (chosen != vormex::kEfficiencySameAsReplaced) return table;
    table.efficiency = vormex::kSameWithoutATable;
    if (!existing.hasTable) return table;
    for (uint32_t e = 0; e < format::kStandardTableCount; ++e) {
        if (std::memcmp(format::kStandardTables[e].widths, existing.widths, format::kWidthCount) ==
            0) {
            table.efficiency = e;
            return table;
        }
    }
    table.byWidths = true;
    std::memcpy(table.widths, existing.widths, format::kWidthCount);
    return table;
}

int crunch(const vormex::SourceFile& source, unsigned char* image, uint32_t bound,
           uint32_t& imageLength, const CrunchTable& table, uint32_t level, Progress* progress) {
    const PPCrunchProgress report = progress != nullptr ? reportProgress : nullptr;
    if (table.byWidths) {
        // One thread: the threaded crunch takes the standard tables only.
        return ppCrunchBufferWidths(source.bytes, source.length, image, bound, &imageLength,
                                    table.widths, level, report, progress);
    }
    // Every processor works on the one file; the host's callback is still
    // called on its own thread only.
    return ppCrunchBufferThreads(source.bytes, source.length, image, bound, &imageLength,
                                 table.efficiency, level, 0, report, progress);
}

// Packs the file at `sourcePath` into `archive`, both complete paths;
// `existing` is what `archive` held when it was looked at, and only an
// archive there then is replaced. `progress` null: no callback.
int packOne(const PathChar* sourcePath, const PathChar* archive, int flags,
            const vormex::ExistingArchive& existing, Progress* progress) {
    vormex::SourceFile source;
    if (const int loaded = vormex::loadSource(sourcePath, archive, source); loaded != 0) {
        return loaded;
    }
    // Crunching a crunched file again gains nothing and hides it one level
    // deeper; ppcrunch refuses it on the same test.
    if (vormex::format::hasMagic(source.bytes, source.length)) {
        std::free(source.bytes);
        tellRefusal({Refusal::alreadyCrunched, sourcePath, nullptr, nullptr, 0});
        return E_NOT_SUPPORTED;
    }
    // The archive's place is tried before the crunch: a folder that is
    // missing or cannot be written fails now, not after the work. A new
    // archive never replaces a file that has appeared there since.
    char tag[64];
    vormex::files::tempTag("vormex", 0, tag);
    const vormex::files::OutputRequest request{
        archive, tag, 0666, existing.exists, false, nullptr, (flags & PK_PACK_MOVE_FILES) != 0};
    vormex::files::Output output;
    const uint32_t bound = ppCrunchBound(source.length);
    auto* image = static_cast<unsigned char*>(std::malloc(bound));
    int result = image == nullptr ? E_NO_MEMORY : 0;
    if (result == 0 && vormex::files::create(request, output) != 0) result = E_ECREATE;
    if (result == 0) {
        uint32_t imageLength = 0;
        const vormex::PackOptions options = vormex::packingOptions();
        result = hostResultOfCrunch(crunch(source, image, bound, imageLength,
                                           tableOfCrunch(options.efficiency, existing),
                                           options.level, progress));
        if (result == 0) {
            result = vormex::placeArchive(output, image, imageLength, source);
        } else {
            vormex::files::discard(output);
        }
    }
    std::free(source.bytes);
    std::free(image);
    if (result == 0 && (flags & PK_PACK_MOVE_FILES) != 0 &&
        vormex::stillTheSource(sourcePath, source)) {
        // The archive is whole and in place. A source saved over since it
        // was read is another file, which stays; so does one that cannot
        // be removed, and nothing is lost.
        vormex::files::removeFile(sourcePath);
    }
    return result;
}

bool toPath(const PathChar* text, PathChar (&out)[kPackPathCapacity]) {
    return copyPath(text, out);
}

#if VORMEX_WIDE_PATHS
// From the system's code page; false when the text does not fit.
bool toPath(const char* text, wchar_t (&out)[kPackPathCapacity]) {
    return MultiByteToWideChar(CP_ACP, 0, text, -1, out, static_cast<int>(kPackPathCapacity)) != 0;
}
#endif

// The callback of the request's own form, else the other form's.
template <typename Char>
bool setUpProgress(const PathChar* source, Progress& progress) {
    progress.reported = 0;
#if VORMEX_WIDE_PATHS
    progress.callback = PackingCallbackA::current();
    progress.callbackW = PackingCallbackW::current();
    if (sizeof(Char) == 1 && progress.callback != nullptr) progress.callbackW = nullptr;
    std::memcpy(progress.nameW, source, (vxpaths::length(source) + 1) * sizeof(wchar_t));
    if (WideCharToMultiByte(CP_ACP, 0, source, -1, progress.name, sizeof progress.name, nullptr,
                            nullptr) == 0) {
        progress.name[0] = '\0';
    }
    return progress.callback != nullptr || progress.callbackW != nullptr;
#else
    progress.callback = PackingCallbackA::current();
    std::memcpy(progress.name, source, vxpaths::length(source) + 1);
    return progress.callback != nullptr;
#endif
}

template <typename Char>
int packFiles(const Char* packedFile, const Char* subPath, const Char* srcPath, const Char* addList,
              int flags) {
    Request<Char> request{};
    if (const int refused = checkRequest(subPath, addList, flags, request); refused != 0) {
        return refused;
    }
    PathChar archive[kPackPathCapacity];
    if (packedFile == nullptr || packedFile[0] == Char(0) || !toPath(packedFile, archive)) {
        return E_ECREATE;
    }
    PathChar folder[kPackPathCapacity] = {};
    PathChar given[kPackPathCapacity];
    PathChar source[kPackPathCapacity];
    if ((srcPath != nullptr && !toPath(srcPath, folder)) || !toPath(request.name, given) ||
        !joinSource(folder, given, source)) {
        return E_EOPEN;
    }
    // The host calls PackFiles on the archive it has open to add files to
    // it (copying into it, saving an edited entry): an archive holds one
    // file, which only a file of its name replaces.
    vormex::ExistingArchive existing;
    if (const int refused = vormex::examineArchive(archive, source, existing); refused != 0) {
        return refused;
    }
    if (existing.exists) {
        if (const int refused = admitReplacement(archive, existing, given, request.count);
            refused != 0) {
            return refused;
        }
    } else if (request.count > 1) {
        return E_TOO_MANY_FILES;
    }
    Progress progress;
    const bool reporting = setUpProgress<Char>(source, progress);
    return packOne(source, archive, flags, existing, reporting ? &progress : nullptr);
}

}  // namespace

int VORMEX_API PackFiles(char* PackedFile, char* SubPath, char* SrcPath, char* AddList, int Flags) {
    return packFiles<char>(PackedFile, SubPath, SrcPath, AddList, Flags);
}

void VORMEX_API SetProcessDataProc(void* hArcData, void* callback) {
    if (hArcData == kNoArchiveHandle) {
        PackingCallbackA::keep(reinterpret_cast<tProcessDataProc>(callback));
    }
}

#if VORMEX_WIDE_PATHS
int VORMEX_API PackFilesW(wchar_t* PackedFile, wchar_t* SubPath, wchar_t* SrcPath, wchar_t* AddList,
                          int Flags) {
    return packFiles<wchar_t>(PackedFile, SubPath, SrcPath, AddList, Flags);
}

void VORMEX_API SetProcessDataProcW(void* hArcData, void* callback) {
    if (hArcData == kNoArchiveHandle) {
        PackingCallbackW::keep(reinterpret_cast<tProcessDataProcW>(callback));
    }
}
#endif

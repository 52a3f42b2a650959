// PackFiles: one file crunched into a new crunched file (see packing.h).
//
// The road of one request: the flags, SubPath and AddList are checked first
// (a crunched file holds exactly one unnamed file, so folders, paths inside
// the archive, encryption and second names are refused before any file is
// touched); the source, SrcPath joined with the one name, is opened and read
// to its end; a PackedFile that is the source itself is refused; the
// archive's output is created beside PackedFile (so a folder that cannot
// take it fails before the work); the cruncher writes the image into a
// buffer of ppCrunchBound bytes, reporting its progress to the host's
// callback, and has decrunched and compared it before it returns; the image
// is written, read back, given the source's mode and times and renamed over
// PackedFile; with PK_PACK_MOVE_FILES the source is removed last, and only
// while it is still the file that was read. Every buffer and handle is
// released within the call.
//
// On Windows every path is taken as UTF-16 (the ANSI entry converts from
// the system's code page), on Linux as the host's UTF-8.
#include "plugin/packing.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "decrunch/config.h"
#include "plugin/options.h"
#include "plugin/pack_files.h"
#include "plugin/paths.h"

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

// What the host asks for, looked at before any file is touched. 0 when it is
// one file to pack, with `name` set to it; otherwise the refusal.
template <typename Char>
int checkRequest(const Char* subPath, const Char* addList, int flags, const Char*& name) {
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
    if (count > 1) return E_TOO_MANY_FILES;
    name = addList;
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

// Packs the file at `sourcePath` into `archive`, both complete paths.
// `progress` null: no callback.
int packOne(const PathChar* sourcePath, const PathChar* archive, int flags, Progress* progress) {
    vormex::SourceFile source;
    if (const int loaded = vormex::loadSource(sourcePath, archive, source); loaded != 0) {
        return loaded;
    }
    // The archive's place is tried before the crunch: a folder that is
    // missing or cannot be written fails now, not after the work.
    char tag[64];
    vormex::files::tempTag("vormex", 0, tag);
    const vormex::files::OutputRequest request{
        archive, tag, 0666, true, false, nullptr, (flags & PK_PACK_MOVE_FILES) != 0};
    vormex::files::Output output;
    const uint32_t bound = ppCrunchBound(source.length);
    auto* image = static_cast<unsigned char*>(std::malloc(bound));
    int result = image == nullptr ? E_NO_MEMORY : 0;
    if (result == 0 && vormex::files::create(request, output) != 0) result = E_ECREATE;
    if (result == 0) {
        uint32_t imageLength = 0;
        const vormex::PackOptions options = vormex::packingOptions();
        // Every processor works on the one file; the host's callback is
        // still called on its own thread only.
        result = hostResultOfCrunch(ppCrunchBufferThreads(
            source.bytes, source.length, image, bound, &imageLength, options.efficiency,
            options.level, 0, progress != nullptr ? reportProgress : nullptr, progress));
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
    const Char* name = nullptr;
    if (const int refused = checkRequest(subPath, addList, flags, name); refused != 0) {
        return refused;
    }
    PathChar archive[kPackPathCapacity];
    if (packedFile == nullptr || packedFile[0] == Char(0) || !toPath(packedFile, archive)) {
        return E_ECREATE;
    }
    PathChar folder[kPackPathCapacity] = {};
    PathChar entry[kPackPathCapacity];
    PathChar source[kPackPathCapacity];
    if ((srcPath != nullptr && !toPath(srcPath, folder)) || !toPath(name, entry) ||
        !joinSource(folder, entry, source)) {
        return E_EOPEN;
    }
    Progress progress;
    const bool reporting = setUpProgress<Char>(source, progress);
    return packOne(source, archive, flags, reporting ? &progress : nullptr);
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

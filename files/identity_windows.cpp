// The calls that tell files apart on Windows (volume serial number and file
// index, GetFileInformationByHandle), in an object of their own: a module
// that only writes files links without them. Opening a source without
// following a reparse point needs them too, and so does every open for
// reading.
#include <windows.h>

#include "files/system.h"
#include "files/windows.h"

namespace vormex::files {

using windows::fileTimeValue;
using windows::handleOf;
using windows::lastError;

int openForReading(const PathChar* path, Handle& handle, bool followLinks) {
    const DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS |
                        (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE opened =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, flags, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return lastError();
    if (!followLinks) {
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(opened, &info) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            CloseHandle(opened);
            return ERROR_CANT_ACCESS_FILE;
        }
    }
    handle = reinterpret_cast<Handle>(opened);
    return 0;
}

int stateOf(Handle handle, FileState& state) {
    state = {};
    // A pipe or a console says nothing more about itself: a stream.
    if (GetFileType(handleOf(handle)) != FILE_TYPE_DISK) {
        state.kind = kOther;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION data;
    if (!GetFileInformationByHandle(handleOf(handle), &data)) return lastError();
    state.id = {data.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
    state.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    state.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kFolder : kRegular;
    state.metadata.what = kAccessTime | kModifyTime;
    state.metadata.mode = 0666;
    state.metadata.accessTime[0] = fileTimeValue(data.ftLastAccessTime);
    state.metadata.modifyTime[0] = fileTimeValue(data.ftLastWriteTime);
    return 0;
}

int stateOfPath(const PathChar* path, FileState& state, bool followLinks) {
    if (!followLinks) {
        const DWORD attributes = GetFileAttributesW(path);
        if (attributes == INVALID_FILE_ATTRIBUTES) return lastError();
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            state = {};
            state.kind = kLink;
            return 0;
        }
    }
    // No access asked: only the file's identity and times are read. The
    // backup flag lets a folder open too.
    HANDLE opened = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return lastError();
    const int error = stateOf(reinterpret_cast<Handle>(opened), state);
    CloseHandle(opened);
    return error;
}

}  // namespace vormex::files

// The calls that tell files apart on Windows (volume serial number and file
// index), in an object of their own: a module that only writes files links
// without them.
#include <windows.h>

#include "files/system.h"
#include "files/windows.h"

namespace vormex::files {

using windows::fileTimeValue;

int stateOf(Handle handle, FileState& state) {
    BY_HANDLE_FILE_INFORMATION data;
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &data)) {
        return static_cast<int>(GetLastError());
    }
    state.id = {data.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
    state.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    state.regular = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                    GetFileType(reinterpret_cast<HANDLE>(handle)) == FILE_TYPE_DISK;
    state.metadata.what = kAccessTime | kModifyTime;
    state.metadata.mode = 0666;
    state.metadata.accessTime[0] = fileTimeValue(data.ftLastAccessTime);
    state.metadata.modifyTime[0] = fileTimeValue(data.ftLastWriteTime);
    return 0;
}

int stateOfPath(const PathChar* path, FileState& state) {
    // No access asked: only the file's identity and times are read. The
    // backup flag lets a folder open too.
    HANDLE opened = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    const int error = stateOf(reinterpret_cast<Handle>(opened), state);
    CloseHandle(opened);
    return error;
}

}  // namespace vormex::files

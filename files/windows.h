// Small conversions that every Windows file of the file layer, and the
// command-line core's Windows calls, share. Include after <windows.h>.
#ifndef VORMEX_FILES_WINDOWS_H
#define VORMEX_FILES_WINDOWS_H

#include <windows.h>

#include <cstdint>

#include "files/system.h"

namespace vormex::files::windows {

inline HANDLE handleOf(Handle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

inline int lastError() {
    return static_cast<int>(GetLastError());
}

// A FILETIME as the one number that Metadata keeps, and back.
inline std::int64_t fileTimeValue(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
}

inline FILETIME fileTimeOf(std::int64_t value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(value) >> 32);
    return time;
}

}  // namespace vormex::files::windows

#endif

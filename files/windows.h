// Small conversions that every Windows file of the system layer, and the
// command-line core's wide command line, share. Include after <windows.h>.
#ifndef VORMEX_FILES_WINDOWS_H
#define VORMEX_FILES_WINDOWS_H

#include <windows.h>

#include <cstdint>
#include <string>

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

// UTF-8 text in UTF-16, and `size` UTF-16 units in UTF-8.
inline std::wstring utf16Of(const std::string& text) {
    if (text.empty()) return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

inline std::string utf8Of(const wchar_t* text, std::size_t size) {
    if (size == 0) return {};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), length, nullptr,
                        nullptr);
    return out;
}

}  // namespace vormex::files::windows

#endif

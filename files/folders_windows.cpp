// Paths and folders on Windows: UTF-8 paths become UTF-16 ones, and a path
// too long for the classic limit is made absolute and given the "\\?\"
// prefix, so that any name the file system holds can be opened, walked,
// created and renamed.
#include <windows.h>

#include <cwchar>

#include "files/system.h"
#include "files/windows.h"

namespace vormex::files {

using windows::lastError;
using windows::utf16Of;
using windows::utf8Of;

namespace {

// Paths at or beyond this length go through the "\\?\" form.
constexpr std::size_t kClassicLimit = 240;

}  // namespace

std::wstring nativePath(const std::string& path) {
    std::wstring wide = utf16Of(path);
    if (wide.size() < kClassicLimit || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return wide;
    std::wstring full(needed, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    full.resize(got);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

int listFolder(const PathChar* path, std::vector<FolderEntry>& entries) {
    std::wstring pattern = path;
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const int error = lastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    do {
        const std::string name = utf8Of(found.cFileName, std::wcslen(found.cFileName));
        if (name == "." || name == "..") continue;
        const DWORD attributes = found.dwFileAttributes;
        const Kind kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? kLink
                          : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? kFolder
                                                                           : kRegular;
        entries.push_back({name, kind});
    } while (FindNextFileW(search, &found));
    const int error = lastError();
    FindClose(search);
    return error == ERROR_NO_MORE_FILES ? 0 : error;
}

int checkWritableFolder(const PathChar* path) {
    const DWORD attributes = GetFileAttributesW(path[0] == L'\0' ? L"." : path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return lastError();
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ERROR_DIRECTORY;
}

int createFolder(const PathChar* path) {
    if (CreateDirectoryW(path, nullptr)) return 0;
    const int error = lastError();
    if (error != ERROR_ALREADY_EXISTS) return error;
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? 0
               : error;
}

}  // namespace vormex::files

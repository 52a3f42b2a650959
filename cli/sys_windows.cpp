// The platform layer on Windows: handles from the wide calls, so that any
// name the file system holds can be opened, walked, created and renamed.
// Paths arrive in UTF-8 and are turned into UTF-16; a path too long for the
// classic limit is made absolute and given the "\\?\" prefix, the form in
// which the file layer (files/output.h) gets an output's path.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "cli/program.h"
#include "cli/sys.h"
#include "files/windows.h"

namespace vormex::cli {

// Keeps one output string per argument, so positions still match argv even when a conversion
// fails: the fallback buffer is a single NUL, which the resize below turns into an empty string.
std::vector<std::string> wideCommandLine(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        // Passing -1 makes the call run up to the terminating NUL and count it in the result: "ab"
        // gives 3.
        const int length =
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(length > 0 ? static_cast<std::size_t>(length) : 1, '\0');
        if (length > 0) {
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), length, nullptr, nullptr);
        }
        // Cuts the counted NUL off again, so "ab" goes from 3 bytes to 2.
        arg.resize(std::strlen(arg.c_str()));
        args.push_back(std::move(arg));
    }
    return args;
}

namespace sys {

using files::windows::fileTimeValue;
using files::windows::handleOf;
using files::windows::lastError;

namespace {

// Paths at or beyond this length go through the "\\?\" form.
constexpr std::size_t kClassicLimit = 240;

// Measures with one call and converts with a second. The size is passed explicitly, so no
// terminator is counted and the result needs no trimming. Empty text returns early because the
// call rejects a length of 0.
std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

std::string narrow(const wchar_t* text, std::size_t size) {
    if (size == 0) return {};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), length, nullptr,
                        nullptr);
    return out;
}

// Length is judged in UTF-16 units after conversion, not in UTF-8 bytes. Shorter paths, and those
// that already carry the prefix, come back unchanged.
std::wstring systemPath(const std::string& path) {
    std::wstring wide = widen(path);
    if (wide.size() < kClassicLimit || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
    // The prefix turns off the system's own path parsing, so relative parts, "." and ".." and
    // forward slashes have to be resolved before it is added. This first call returns the room
    // needed, terminator included.
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return wide;
    std::wstring full(needed, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    // On success the second call's count leaves the terminator out, so this drops it from the
    // string.
    full.resize(got);
    // A network path has its own form: \\server\share\f loses its two leading backslashes and
    // becomes \\?\UNC\server\share\f, while C:\d\f becomes \\?\C:\d\f.
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace

// `handle` is set only on success, and the caller then owns it. Backup semantics let a folder be
// opened as well as a file. Without `followLinks` a reparse point is opened itself rather than its
// target, so that it can be recognised and refused below.
int openRead(const std::string& path, bool followLinks, Handle& handle) {
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE opened =
        CreateFileW(systemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, flags, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return lastError();
    if (!followLinks) {
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(opened, &info) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            CloseHandle(opened);
            // isLinkError tests for this same code; the two must change together.
            return ERROR_CANT_ACCESS_FILE;
        }
    }
    handle = reinterpret_cast<Handle>(opened);
    return 0;
}

void setBlocking(Handle) {}

int statHandle(Handle handle, FileInfo& info) {
    // Clearing first means the early returns below leave no values from an earlier call.
    info = {};
    const DWORD type = GetFileType(handleOf(handle));
    if (type != FILE_TYPE_DISK) {
        info.kind = kOther;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION data;
    if (!GetFileInformationByHandle(handleOf(handle), &data)) {
        // A standard handle that says no more about itself is read as a
        // stream.
        info.kind = kOther;
        return 0;
    }
    info.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kFolder : kRegular;
    // The size comes in two 32-bit halves: high 1 and low 5 make 4,294,967,301.
    info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.metadata.what = files::kMode | files::kOwner | files::kAccessTime | files::kModifyTime;
    info.metadata.mode = 0666;
    info.metadata.accessTime[0] = fileTimeValue(data.ftLastAccessTime);
    info.metadata.modifyTime[0] = fileTimeValue(data.ftLastWriteTime);
    // Volume serial number and file index together identify the file itself, so two hard links to
    // it get equal ids.
    info.id = {data.dwVolumeSerialNumber,
               (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
    return 0;
}

int statPath(const std::string& path, bool followLinks, FileInfo& info) {
    info = {};
    const std::wstring wide = systemPath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return lastError();
    // The attributes are those of the link, not of its target, so a link can be reported without
    // opening anything.
    if (!followLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        info.kind = kLink;
        return 0;
    }
    // Access 0 asks for attributes only, and sharing everything keeps this open from getting in
    // the way of other users of the file. With no reparse flag, the open follows links.
    HANDLE opened =
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        // The file exists but can't be opened, so only its kind is known; the other fields stay as
        // cleared above.
        info.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kFolder : kRegular;
        return 0;
    }
    const int error = statHandle(reinterpret_cast<Handle>(opened), info);
    CloseHandle(opened);
    return error;
}

std::wstring nativePath(const std::string& path) {
    return systemPath(path);
}

// Appends to `entries` without clearing it; entries found before an error stay there. An empty
// path gives the pattern "*", the current folder.
int listFolder(const std::string& path, std::vector<FolderEntry>& entries) {
    std::string pattern = path;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(systemPath(pattern + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const int error = lastError();
        // No match at all is an empty folder, not a failure: a drive's root has no "." or ".." to
        // find.
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    do {
        const std::string name = narrow(found.cFileName, std::wcslen(found.cFileName));
        // A walk that took these as folders would never end. `continue` in a do-while still
        // evaluates the condition, so the search moves on.
        if (name == "." || name == "..") continue;
        const DWORD attributes = found.dwFileAttributes;
        // The link test comes first because a junction or folder link carries the directory
        // attribute too.
        const Kind kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? kLink
                          : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? kFolder
                                                                           : kRegular;
        entries.push_back({name, kind});
    } while (FindNextFileW(search, &found));
    // Taken before FindClose, which may replace the last error.
    const int error = lastError();
    FindClose(search);
    return error == ERROR_NO_MORE_FILES ? 0 : error;
}

Handle standardHandle(int which) {
    // `which` must be 0, 1 or 2; it indexes the array unchecked.
    const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    return reinterpret_cast<Handle>(GetStdHandle(ids[which]));
}

bool isTerminal(Handle handle) {
    DWORD mode = 0;
    // The NUL device is a character device too; only a console also answers GetConsoleMode.
    return GetFileType(handleOf(handle)) == FILE_TYPE_CHAR &&
           GetConsoleMode(handleOf(handle), &mode) != 0;
}

// A console gets UTF-16, so the text doesn't depend on its code page; files and pipes get the
// UTF-8 bytes as they are.
int writeText(Handle handle, const std::string& text) {
    if (isTerminal(handle)) {
        const std::wstring wide = widen(text);
        DWORD put = 0;
        return WriteConsoleW(handleOf(handle), wide.data(), static_cast<DWORD>(wide.size()), &put,
                             nullptr)
                   ? 0
                   : lastError();
    }
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t left = text.size();
    while (left > 0) {
        std::size_t put = 0;
        if (const int error = writeSome(handle, data, left, put); error != 0) return error;
        // A write that succeeds but takes nothing would otherwise repeat this loop forever.
        if (put == 0) return ERROR_WRITE_FAULT;
        data += put;
        left -= put;
    }
    return 0;
}

bool isExistsError(int error) {
    // Creating a file that must be new reports the first code, creating a folder the second.
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

bool isLinkError(int error) {
    return error == ERROR_CANT_ACCESS_FILE;
}

bool isTooManyOpenError(int error) {
    return error == ERROR_TOO_MANY_OPEN_FILES;
}

std::string errorText(int error) {
    wchar_t text[256] = {};
    // No arguments are passed, so inserts such as %1 must be left as text. On failure the length
    // is 0 and the number is shown instead.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(error), 0, text, 256, nullptr);
    std::string message = narrow(text, length);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied".
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) message = "error " + std::to_string(error);
    return message;
}

unsigned processorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors != 0 ? info.dwNumberOfProcessors : 1;
}

std::uint64_t physicalMemory() {
    MEMORYSTATUSEX status;
    // The call fails unless the structure's size is filled in first. A result of 0 means the
    // amount is unknown.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

unsigned descriptorRoom() {
    return 1u << 20;  // handles have no small per-process limit
}

unsigned processId() {
    return GetCurrentProcessId();
}

// Memory limits, FIFOs and output folders.

std::uint64_t availableMemory() {
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    // A 32-bit process runs out of address space long before memory.
    return status.ullAvailPhys < status.ullAvailVirtual ? status.ullAvailPhys
                                                        : status.ullAvailVirtual;
}

int waitForInput(Handle) {
    return 0;  // a pipe's reads wait for its writer already
}

int checkWritableFolder(const std::string& path) {
    // An empty path stands for the current folder, as the call would fail on an empty string. An
    // existing file gives ERROR_DIRECTORY.
    const DWORD attributes = GetFileAttributesW(systemPath(path.empty() ? "." : path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return lastError();
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ERROR_DIRECTORY;
}

// Creates one level only; the parent must exist.
int createFolder(const std::string& path) {
    if (CreateDirectoryW(systemPath(path).c_str(), nullptr)) return 0;
    const int error = lastError();
    if (error != ERROR_ALREADY_EXISTS) return error;
    // The name may belong to a file, which keeps the error, or to a folder, which counts as
    // success. Looking only after the attempt also covers a folder that another process made just
    // before.
    const DWORD attributes = GetFileAttributesW(systemPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? 0
               : error;
}

}  // namespace sys

}  // namespace vormex::cli

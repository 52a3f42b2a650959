// The process and the machine on Windows: the standard handles, the
// console, error texts, the processors and the memory.
#include <windows.h>

#include "files/system.h"
#include "files/windows.h"

namespace vormex::files {

using windows::handleOf;
using windows::lastError;
using windows::utf16Of;
using windows::utf8Of;

Handle standardHandle(int which) {
    // Indexed by `which` unchecked, so callers must pass 0, 1 or 2.
    const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    return reinterpret_cast<Handle>(GetStdHandle(ids[which]));
}

bool isTerminal(Handle handle) {
    DWORD mode = 0;
    // The NUL device and serial ports are character files too; only a console also answers
    // GetConsoleMode.
    return GetFileType(handleOf(handle)) == FILE_TYPE_CHAR &&
           GetConsoleMode(handleOf(handle), &mode) != 0;
}

int writeText(Handle handle, const std::string& text) {
    // A console takes UTF-16, so the text shows correctly whatever its output code page; files and
    // pipes fall through to the raw UTF-8 bytes.
    if (isTerminal(handle)) {
        const std::wstring wide = utf16Of(text);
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
        // A write that succeeds but takes nothing would leave `left` unchanged and repeat this
        // loop forever, so it ends as an error.
        if (put == 0) return ERROR_WRITE_FAULT;
        data += put;
        left -= put;
    }
    return 0;
}

std::string errorText(int error) {
    wchar_t text[256] = {};
    // Ignoring inserts keeps placeholders such as %1 as text, since no arguments are passed for
    // them.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(error), 0, text, 256, nullptr);
    std::string message = utf8Of(text, length);
    // System messages usually end in a full stop and a line end: "Access is denied.\r\n" becomes
    // "Access is denied".
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    // A failed lookup gives length 0 and so an empty message; the number then stands in, as in
    // "error 99999".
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
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

std::uint64_t availableMemory() {
    MEMORYSTATUSEX status;
    // GlobalMemoryStatusEx fails unless the size is set first.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    // A 32-bit process runs out of address space long before memory.
    return status.ullAvailPhys < status.ullAvailVirtual ? status.ullAvailPhys
                                                        : status.ullAvailVirtual;
}

unsigned descriptorRoom() {
    // 1,048,576, as on POSIX when no limit can be read.
    return 1u << 20;  // handles have no small per-process limit
}

}  // namespace vormex::files

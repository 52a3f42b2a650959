// file_io on Windows: handles from CreateFileA, CREATE_NEW for the temporary
// file, MoveFileExA without MOVEFILE_REPLACE_EXISTING unless forced. The
// standard streams go through ReadFile and WriteFile on their handles, so no
// byte is translated. The temporary file is shared for deletion, so that the
// Ctrl+C handler can remove it while it is open.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "ppunpack/coder.h"
#include "ppunpack/file_io.h"
#include "ppunpack/signals.h"

namespace {

constexpr DWORD kStep = 1u << 20;

std::atomic<unsigned> gTempCounter{0};

int lastError() {
    return static_cast<int>(GetLastError());
}

Outcome readUpTo(HANDLE handle, std::vector<unsigned char>& bytes, std::size_t limit) {
    while (bytes.size() < limit) {
        const std::size_t have = bytes.size();
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(limit - have, kStep));
        try {
            bytes.resize(have + want);
        } catch (const std::bad_alloc&) {
            bytes.resize(have);
            return {kFailNoMemory, 0};
        }
        DWORD got = 0;
        if (!ReadFile(handle, bytes.data() + have, want, &got, nullptr)) {
            const int error = lastError();
            bytes.resize(have);
            // A pipe whose writer has gone has simply ended.
            if (error == ERROR_BROKEN_PIPE) break;
            return {kFailRead, error};
        }
        bytes.resize(have + got);
        if (got == 0) break;
    }
    return {};
}

Outcome readAll(HANDLE handle, std::vector<unsigned char>& bytes) {
    Outcome outcome = readUpTo(handle, bytes, 4);
    if (outcome.failure != kFailNone) return outcome;
    if (!hasMagic(bytes.data(), bytes.size())) return {kFailNotCrunched, 0};
    return readUpTo(handle, bytes, SIZE_MAX);
}

bool writeAll(HANDLE handle, const unsigned char* data, std::size_t size, int& error) {
    while (size > 0) {
        DWORD put = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, kStep));
        if (!WriteFile(handle, data, want, &put, nullptr) || put == 0) {
            error = lastError();
            return false;
        }
        data += put;
        size -= put;
    }
    return true;
}

}  // namespace

Outcome readSource(const std::string& path, std::vector<unsigned char>& bytes) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {kFailDirectory, 0};
    }
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {kFailOpen, lastError()};
    Outcome outcome;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        outcome = {kFailNotRegular, 0};
    } else {
        outcome = readAll(handle, bytes);
    }
    CloseHandle(handle);
    return outcome;
}

Outcome readStandardInput(std::vector<unsigned char>& bytes) {
    return readAll(GetStdHandle(STD_INPUT_HANDLE), bytes);
}

Outcome writeStandardOutput(const unsigned char* data, std::size_t size) {
    int error = 0;
    return writeAll(GetStdHandle(STD_OUTPUT_HANDLE), data, size, error)
               ? Outcome{}
               : Outcome{kFailWrite, error};
}

Outcome writeOutputFile(const std::string& path, const unsigned char* data, std::size_t size,
                        bool replace, unsigned slot) {
    if (!replace && pathExists(path)) return {kFailExists, 0};
    const std::string folder = folderOf(path);
    std::string temp;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        temp = folder + ".ppunpack-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(gTempCounter.fetch_add(1)) + ".tmp";
        if (!beginTempFile(slot, temp.c_str())) {
            return {runInterrupted() ? kFailInterrupted : kFailWrite, ERROR_FILENAME_EXCED_RANGE};
        }
        handle = CreateFileA(temp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        const int openError = lastError();
        tempFileCreated(slot, handle != INVALID_HANDLE_VALUE);
        if (handle == INVALID_HANDLE_VALUE && openError != ERROR_FILE_EXISTS &&
            openError != ERROR_ALREADY_EXISTS) {
            return {kFailWrite, openError};
        }
    }
    if (handle == INVALID_HANDLE_VALUE) return {kFailWrite, ERROR_FILE_EXISTS};

    int error = 0;
    bool whole = writeAll(handle, data, size, error);
    if (!CloseHandle(handle) && whole) {
        whole = false;
        error = lastError();
    }
    Outcome outcome;
    if (!whole) {
        outcome = {kFailWrite, error};
    } else if (!MoveFileExA(temp.c_str(), path.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
        const int moveError = lastError();
        const bool exists = moveError == ERROR_ALREADY_EXISTS || moveError == ERROR_FILE_EXISTS;
        outcome = {exists && !replace ? kFailExists : kFailWrite, moveError};
    }
    if (outcome.failure != kFailNone) DeleteFileA(temp.c_str());
    endTempFile(slot);
    return outcome;
}

bool pathExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string systemErrorText(int osError) {
    char text[256] = {};
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(osError), 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) message = "error " + std::to_string(osError);
    return message;
}

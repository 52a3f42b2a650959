// The file layer's calls on Windows: handles from the wide calls. There are
// no files without a name, so every output is a named temporary file, made
// with CREATE_NEW and shared for deletion (an interruption handler may
// remove it while it is open), and renamed by MoveFileExW, without
// MOVEFILE_REPLACE_EXISTING unless asked to.
#include <windows.h>

#include <cstdlib>

#include "files/system.h"
#include "files/windows.h"

namespace vormex::files {

using windows::fileTimeOf;
using windows::fileTimeValue;
using windows::handleOf;
using windows::lastError;

namespace {

// The largest piece one ReadFile or WriteFile is given.
constexpr std::size_t kLargestPiece = 0x40000000u;

// The attributes that a file written over another keeps, as a file
// written in place would: not the archive bit, which says that the file is
// new since the last backup, nor those that the system manages.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Capping before the cast matters where size_t is wider than DWORD: a size of 0x100000000 would
// otherwise become 0, and the transfer would look like the end of the file. With the cap it asks
// for 0x40000000 bytes, so a caller must go by `done` and call again for the rest.
DWORD pieceOf(std::size_t size) {
    return static_cast<DWORD>(size < kLargestPiece ? size : kLargestPiece);
}

}  // namespace

int createUnnamed(const PathChar*, std::uint32_t, Handle&) {
    return ERROR_NOT_SUPPORTED;
}

int linkUnnamed(Handle, const PathChar*) {
    return ERROR_NOT_SUPPORTED;
}

// The mode is ignored here. Sharing only deletion means that other opens for reading or writing
// fail while the handle is open. `handle` is set only on success.
int createNew(const PathChar* path, std::uint32_t, Handle& handle) {
    HANDLE created = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE) return lastError();
    handle = reinterpret_cast<Handle>(created);
    return 0;
}

int openInPlace(const PathChar* path, Handle& handle, bool& inPlace) {
    inPlace = false;
    HANDLE opened = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return 0;
    const DWORD type = GetFileType(opened);
    if (type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE) {
        // A file on a disk is replaced, not written where it is.
        CloseHandle(opened);
        return 0;
    }
    inPlace = true;
    handle = reinterpret_cast<Handle>(opened);
    return 0;
}

void setBlocking(Handle) {}

int waitForInput(Handle) {
    return 0;
}

int readSome(Handle handle, unsigned char* data, std::size_t size, std::size_t& done) {
    DWORD got = 0;
    if (!ReadFile(handleOf(handle), data, pieceOf(size), &got, nullptr)) {
        const int error = lastError();
        // A pipe whose writer has gone has simply ended.
        if (error == ERROR_BROKEN_PIPE) {
            done = 0;
            return 0;
        }
        return error;
    }
    done = got;
    return 0;
}

int writeSome(Handle handle, const unsigned char* data, std::size_t size, std::size_t& done) {
    DWORD put = 0;
    if (!WriteFile(handleOf(handle), data, pieceOf(size), &put, nullptr)) return lastError();
    done = put;
    return 0;
}

int readAt(Handle handle, std::uint64_t offset, unsigned char* data, std::size_t size,
           std::size_t& done) {
    OVERLAPPED at = {};
    // The offset travels in two halves: 0x100000005 gives Offset 5 and OffsetHigh 1. On a handle
    // opened without FILE_FLAG_OVERLAPPED the read also moves the file position, so a later
    // readSome goes on from the end of this piece.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(handleOf(handle), data, pieceOf(size), &got, &at)) {
        const int error = lastError();
        // A read given an OVERLAPPED fails at or past the end instead of succeeding with no bytes;
        // this turns it back into success with `done` 0.
        if (error == ERROR_HANDLE_EOF) {
            done = 0;
            return 0;
        }
        return error;
    }
    done = got;
    return 0;
}

int closeHandle(Handle handle) {
    return CloseHandle(handleOf(handle)) ? 0 : lastError();
}

unsigned applyMetadata(Handle handle, const Metadata& source) {
    unsigned notGiven = 0;
    if ((source.what & kAttributes) != 0 && (source.attributes & kKeptAttributes) != 0) {
        // Zero times leave the times as they are.
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = source.attributes & kKeptAttributes;
        if (!SetFileInformationByHandle(handleOf(handle), FileBasicInfo, &basic, sizeof basic)) {
            notGiven |= kAttributes;
        }
    }
    const unsigned times = source.what & (kAccessTime | kModifyTime);
    if (times == 0) return notGiven;
    const FILETIME access = fileTimeOf(source.accessTime[0]);
    const FILETIME modify = fileTimeOf(source.modifyTime[0]);
    if (!SetFileTime(handleOf(handle), nullptr,
                     (source.what & kAccessTime) != 0 ? &access : nullptr,
                     (source.what & kModifyTime) != 0 ? &modify : nullptr)) {
        notGiven |= times;
    }
    return notGiven;
}

std::uint32_t newFileMode(const PathChar*, std::uint32_t mode) {
    return mode;
}

int flushFile(Handle handle) {
    // A console or a pipe has nothing to flush.
    if (FlushFileBuffers(handleOf(handle))) return 0;
    const int error = lastError();
    return error == ERROR_INVALID_HANDLE || error == ERROR_INVALID_FUNCTION ? 0 : error;
}

int flushFolder(const PathChar*) {
    return 0;
}

// Without the replace flag an existing target makes the call fail, and isExistsError recognises
// the code.
int renameFile(const PathChar* from, const PathChar* to, bool replace) {
    return MoveFileExW(from, to, replace ? MOVEFILE_REPLACE_EXISTING : 0) ? 0 : lastError();
}

int removeFile(const PathChar* path) {
    if (DeleteFileW(path)) return 0;
    const int error = lastError();
    // A temporary file given a read-only destination's attributes.
    if (error != ERROR_ACCESS_DENIED || !SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL)) {
        return error;
    }
    return DeleteFileW(path) ? 0 : lastError();
}

int metadataOfPath(const PathChar* path, Metadata& metadata) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return lastError();
    metadata.what = kAccessTime | kModifyTime | kAttributes;
    metadata.attributes = data.dwFileAttributes & kKeptAttributes;
    metadata.accessTime[0] = fileTimeValue(data.ftLastAccessTime);
    metadata.modifyTime[0] = fileTimeValue(data.ftLastWriteTime);
    return 0;
}

// The caller owns the result and releases it with free; null means a failed conversion or no
// memory. The length of -1 makes the count include the terminator, so "abc" needs 4 characters.
PathChar* pathFromCodePage(const char* text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 0) return nullptr;
    auto* path =
        static_cast<PathChar*>(std::malloc(static_cast<std::size_t>(length) * sizeof(PathChar)));
    if (path != nullptr && MultiByteToWideChar(CP_ACP, 0, text, -1, path, length) != length) {
        std::free(path);
        return nullptr;
    }
    return path;
}

// CREATE_NEW in createNew fails with the first code, MoveFileExW in renameFile with the second.
bool isExistsError(int error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

bool isUnsupportedError(int error) {
    return error == ERROR_NOT_SUPPORTED;
}

bool isLinkError(int error) {
    return error == ERROR_CANT_ACCESS_FILE;
}

bool isTooManyOpenError(int error) {
    return error == ERROR_TOO_MANY_OPEN_FILES;
}

unsigned processId() {
    return GetCurrentProcessId();
}

}  // namespace vormex::files

// The file work of packing (see pack_files.h).
#include "plugin/pack_files.h"

#include <cstring>

#include "plugin/packing.h"
#include "plugin/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#endif

namespace vormex {

namespace {

// Read back in pieces of this size, from the stack.
constexpr std::size_t kCompareChunk = 16384;

// Tries this many suffixes before giving up on a temporary name.
constexpr unsigned kTempAttempts = 100;

// `archive` followed by ".~vx", the process number and the attempt in hex:
// beside the archive, so that the final rename stays within one folder.
bool tempName(const PathChar* archive, unsigned long process, unsigned attempt,
              PathChar (&out)[kPackPathCapacity]) {
    PathChar suffix[24];
    std::size_t at = 0;
    for (const char* c = ".~vx"; *c != '\0'; ++c) suffix[at++] = PathChar(*c);
    const unsigned long values[] = {process & 0xFFFFFFFFul, attempt};
    for (const unsigned long value : values) {
        for (int shift = 28; shift >= 0; shift -= 4) {
            suffix[at++] = PathChar("0123456789abcdef"[(value >> shift) & 15]);
        }
    }
    const std::size_t length = vxpaths::length(archive);
    if (length + at + 1 > kPackPathCapacity) return false;
    std::memcpy(out, archive, length * sizeof(PathChar));
    std::memcpy(out + length, suffix, at * sizeof(PathChar));
    out[length + at] = PathChar(0);
    return true;
}

}  // namespace

#ifdef _WIN32

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool readExactly(HANDLE handle, unsigned char* bytes, uint64_t length) {
    while (length > 0) {
        const DWORD piece = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
        DWORD got = 0;
        if (!ReadFile(handle, bytes, piece, &got, nullptr) || got == 0) return false;
        bytes += got;
        length -= got;
    }
    return true;
}

}  // namespace

int openSource(const PathChar* path, SourceFile& file) {
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return E_EOPEN;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return E_NOT_SUPPORTED;
    HANDLE handle = CreateFileW(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return E_EOPEN;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) {
        CloseHandle(handle);
        return E_NOT_SUPPORTED;
    }
    file.handle = handle;
    file.volume = info.dwVolumeSerialNumber;
    file.index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    file.length = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return 0;
}

bool readSource(const SourceFile& file, unsigned char* bytes, uint64_t length) {
    return readExactly(file.handle, bytes, length);
}

void closeSource(SourceFile& file) {
    CloseHandle(file.handle);
    file.handle = INVALID_HANDLE_VALUE;
}

bool namesSource(const PathChar* path, const SourceFile& file) {
    // No access asked: only the file's identity is read. The backup flag
    // lets a folder open too, which then differs from the source.
    HANDLE handle = CreateFileW(path, 0, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    return known && info.dwVolumeSerialNumber == file.volume &&
           ((uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow) == file.index;
}

int createTemp(const PathChar* archive, TempFile& temp) {
    for (unsigned attempt = 0; attempt < kTempAttempts; ++attempt) {
        if (!tempName(archive, GetCurrentProcessId(), attempt, temp.path)) return E_ECREATE;
        temp.handle = CreateFileW(temp.path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (temp.handle != INVALID_HANDLE_VALUE) return 0;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    return E_ECREATE;
}

bool writeAndVerify(const TempFile& temp, const unsigned char* image, uint32_t length) {
    DWORD written = 0;
    if (length > 0 &&
        (!WriteFile(temp.handle, image, length, &written, nullptr) || written != length)) {
        return false;
    }
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(temp.handle, start, nullptr, FILE_BEGIN)) return false;
    unsigned char chunk[kCompareChunk];
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = length - done < kCompareChunk ? length - done : kCompareChunk;
        if (!readExactly(temp.handle, chunk, piece)) return false;
        if (std::memcmp(chunk, image + done, piece) != 0) return false;
        done += piece;
    }
    LARGE_INTEGER size{};
    return GetFileSizeEx(temp.handle, &size) && size.QuadPart == length;
}

bool closeTemp(TempFile& temp) {
    const bool closed = CloseHandle(temp.handle) != 0;
    temp.handle = INVALID_HANDLE_VALUE;
    return closed;
}

bool replaceWith(const TempFile& temp, const PathChar* archive) {
    return MoveFileExW(temp.path, archive, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool removeFile(const PathChar* path) {
    return DeleteFileW(path) != 0;
}

#else

namespace {

bool readExactlyAt(int descriptor, unsigned char* bytes, uint64_t length, off_t offset) {
    while (length > 0) {
        const std::size_t piece = length > 0x40000000u ? 0x40000000u : std::size_t(length);
        const ssize_t got = pread(descriptor, bytes, piece, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        length -= static_cast<uint64_t>(got);
        offset += got;
    }
    return true;
}

}  // namespace

int openSource(const PathChar* path, SourceFile& file) {
    // O_NONBLOCK: a FIFO in the source's place must not hang the host.
    const int descriptor = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return E_EOPEN;
    struct stat info;
    if (fstat(descriptor, &info) != 0) {
        close(descriptor);
        return E_EOPEN;
    }
    if (!S_ISREG(info.st_mode)) {
        close(descriptor);
        return E_NOT_SUPPORTED;
    }
    file.descriptor = descriptor;
    file.device = info.st_dev;
    file.inode = info.st_ino;
    file.length = static_cast<uint64_t>(info.st_size);
    return 0;
}

bool readSource(const SourceFile& file, unsigned char* bytes, uint64_t length) {
    return readExactlyAt(file.descriptor, bytes, length, 0);
}

void closeSource(SourceFile& file) {
    close(file.descriptor);
    file.descriptor = -1;
}

bool namesSource(const PathChar* path, const SourceFile& file) {
    struct stat info;
    return stat(path, &info) == 0 && info.st_dev == file.device && info.st_ino == file.inode;
}

int createTemp(const PathChar* archive, TempFile& temp) {
    for (unsigned attempt = 0; attempt < kTempAttempts; ++attempt) {
        if (!tempName(archive, static_cast<unsigned long>(getpid()), attempt, temp.path)) {
            return E_ECREATE;
        }
        // The mode that a plain creation gets, less the user's mask.
        temp.descriptor = open(temp.path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (temp.descriptor >= 0) return 0;
        if (errno != EEXIST) break;
    }
    return E_ECREATE;
}

bool writeAndVerify(const TempFile& temp, const unsigned char* image, uint32_t length) {
    for (uint32_t done = 0; done < length;) {
        const ssize_t put = write(temp.descriptor, image + done, length - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<uint32_t>(put);
    }
    unsigned char chunk[kCompareChunk];
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = length - done < kCompareChunk ? length - done : kCompareChunk;
        if (!readExactlyAt(temp.descriptor, chunk, piece, off_t(done))) return false;
        if (std::memcmp(chunk, image + done, piece) != 0) return false;
        done += piece;
    }
    struct stat info;
    return fstat(temp.descriptor, &info) == 0 && info.st_size == off_t(length);
}

bool closeTemp(TempFile& temp) {
    const bool closed = close(temp.descriptor) == 0;
    temp.descriptor = -1;
    return closed;
}

bool replaceWith(const TempFile& temp, const PathChar* archive) {
    return rename(temp.path, archive) == 0;
}

bool removeFile(const PathChar* path) {
    return unlink(path) == 0;
}

#endif

}  // namespace vormex

// The per-platform layer under the command-line core: each function is one
// system call or a short fixed sequence of them, with paths in UTF-8 and
// every failure the system's error number. sys_posix.cpp implements it with
// descriptors, sys_windows.cpp with handles and the wide (UTF-16) calls;
// everything above it (files.cpp, tasks.cpp) is shared.
#ifndef VORMEX_CLI_SYS_H
#define VORMEX_CLI_SYS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vormex::cli::sys {

// A descriptor, or a Windows handle.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// Which file an open handle or a path names: device and inode, or volume
// and file index.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
    friend auto operator<=>(const FileId&, const FileId&) = default;
};

enum Kind { kMissing, kRegular, kFolder, kLink, kOther };

struct FileInfo {
    Kind kind = kMissing;
    std::uint64_t size = 0;
    std::uint32_t mode = 0;  // permission bits (POSIX)
    std::uint32_t owner = 0, group = 0;
    std::int64_t accessTime[2] = {};  // seconds and nanoseconds; Windows: FILETIME units in [0]
    std::int64_t modifyTime[2] = {};
    FileId id;
};

// Opens `path` for reading without blocking on a FIFO or a device; with
// `followLinks` false a symbolic link fails with isLinkError().
int openRead(const std::string& path, bool followLinks, Handle& handle);
// Makes reads on an opened FIFO or pipe wait for data again.
void setBlocking(Handle handle);
int statHandle(Handle handle, FileInfo& info);
// What is at `path`, the link itself for a symbolic link.
int statPath(const std::string& path, bool followLinks, FileInfo& info);

// One read or write of up to `size` bytes (interrupted calls are retried);
// `done` 0 from a read is the end of the input.
int readSome(Handle handle, unsigned char* data, std::size_t size, std::size_t& done);
int readAt(Handle handle, std::uint64_t offset, unsigned char* data, std::size_t size,
           std::size_t& done);
int writeSome(Handle handle, const unsigned char* data, std::size_t size, std::size_t& done);
int closeHandle(Handle handle);

// Creates `path` new (never over anything, a link included) for writing,
// with at most the permission bits of `mode`.
int createNew(const std::string& path, std::uint32_t mode, Handle& handle);
// Creates a file without a name in `folder` (empty for the current one),
// with at most the permission bits of `mode`, that disappears with the
// handle unless linkUnnamed gives it one; isUnsupportedError() where the
// system or the file system cannot.
int createUnnamed(const std::string& folder, std::uint32_t mode, Handle& handle);
// Gives an unnamed file the name `path`, never over anything that is there
// (isExistsError()).
int linkUnnamed(Handle handle, const std::string& path);
bool isUnsupportedError(int error);

// Gives an output (`created`, as it stands) the source's permission bits,
// owner and group where the process may, and its times.
void copyMetadata(Handle handle, const FileInfo& created, const FileInfo& source);
// Renames `from` to `to`; without `replace` an existing `to` is kept and
// the result is isExistsError().
int renameFile(const std::string& from, const std::string& to, bool replace);
int removeFile(const std::string& path);

struct FolderEntry {
    std::string name;
    Kind kind;
};
// The entries of a folder, without "." and "..", in no particular order.
int listFolder(const std::string& path, std::vector<FolderEntry>& entries);

Handle standardHandle(int which);  // 0 input, 1 output, 2 error
bool isTerminal(Handle handle);
// Writes text for the user: a console gets it through its own wide output
// on Windows; anything else gets the UTF-8 bytes.
int writeText(Handle handle, const std::string& text);

bool isExistsError(int error);
bool isLinkError(int error);
bool isTooManyOpenError(int error);
std::string errorText(int error);

unsigned processorCount();
// The machine's memory in bytes; 0 when it cannot be told.
std::uint64_t physicalMemory();
// How many more files the process may hold open, beyond the standard ones.
unsigned descriptorRoom();
unsigned processId();

// Memory limits, FIFOs and output folders.

// The memory the process may still take, in bytes: the smallest of what the
// system has available (MemAvailable; on Windows the available physical
// memory and address space), the memory cgroup's limit less its use (each
// level of cgroup v2, or cgroup v1) and the address-space limit less the
// space in use; 0 when none of them can be told.
std::uint64_t availableMemory();
// Waits until a FIFO has data or its writer has come and gone, so that a
// FIFO opened before its writer is not taken as empty; does nothing for
// other handles.
int waitForInput(Handle handle);
// 0 when `path` (empty for the current folder) is a folder that the process
// may create files in; else the error: missing, not a folder, no permission.
int checkWritableFolder(const std::string& path);
// Creates the folder `path`; 0 also when a folder is there already.
int createFolder(const std::string& path);

}  // namespace vormex::cli::sys

#endif

// The per-platform layer under the command-line core: each function is one
// system call or a short fixed sequence of them, with paths in UTF-8 and
// every failure the system's error number. sys_posix.cpp implements it with
// descriptors, sys_windows.cpp with handles and the wide (UTF-16) calls;
// everything above it (files.cpp, tasks.cpp) is shared. Outputs are written
// through the file layer (files/output.h), which takes nativePath's form.
#ifndef VORMEX_CLI_SYS_H
#define VORMEX_CLI_SYS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/system.h"

namespace vormex::cli::sys {

// A descriptor, or a Windows handle.
using Handle = files::Handle;
inline constexpr Handle kNoHandle = files::kNoHandle;

// Which file an open handle or a path names: device and inode, or volume
// and file index.
using FileId = files::FileId;

enum Kind { kMissing, kRegular, kFolder, kLink, kOther };

struct FileInfo {
    Kind kind = kMissing;
    std::uint64_t size = 0;
    files::Metadata metadata;  // all of `what` set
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
// `done` 0 from a read is the end of the input. The file layer's calls.
using files::closeHandle;
using files::readAt;
using files::readSome;
using files::writeSome;

// `path` in the file layer's form: as it is on POSIX; in UTF-16 on Windows,
// made absolute with the "\\?\" prefix when it is too long for the classic
// limit.
std::basic_string<files::PathChar> nativePath(const std::string& path);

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

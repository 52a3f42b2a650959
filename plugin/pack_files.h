// The file work of packing, one small function per step, on the system's own
// calls: UTF-16 paths through the wide Windows API, UTF-8 paths through POSIX
// on Linux. Each returns a host result code (0 for success) or a yes/no, and
// leaves no handle open on failure.
#ifndef VORMEX_PLUGIN_PACK_FILES_H
#define VORMEX_PLUGIN_PACK_FILES_H

#include <cstddef>
#include <cstdint>

namespace vormex {

#ifdef _WIN32
using PathChar = wchar_t;
// The host's Unicode paths, terminator included.
constexpr std::size_t kPackPathCapacity = 1024;
#else
using PathChar = char;
constexpr std::size_t kPackPathCapacity = 4096;
#endif

// An open source file: its length and what tells it apart from every other
// file, whatever path names it.
struct SourceFile {
#ifdef _WIN32
    void* handle;
    uint32_t volume;
    uint64_t index;
#else
    int descriptor;
    uint64_t device;
    uint64_t inode;
#endif
    uint64_t length;
};

// A temporary file being written, beside the archive that it will become.
struct TempFile {
#ifdef _WIN32
    void* handle;
#else
    int descriptor;
#endif
    PathChar path[kPackPathCapacity];
};

// 0 with `file` open for reading; E_EOPEN when there is no such file or it
// cannot be opened; E_NOT_SUPPORTED for a folder or anything else that is
// not a regular file.
int openSource(const PathChar* path, SourceFile& file);

// Reads the first `length` bytes of the source; false when fewer arrive.
bool readSource(const SourceFile& file, unsigned char* bytes, uint64_t length);

void closeSource(SourceFile& file);

// True when `path` names the source itself (the same file through another
// spelling, a link or a hard link included).
bool namesSource(const PathChar* path, const SourceFile& file);

// 0 with a new, empty file open for reading and writing whose name is
// `archive` with a suffix; E_ECREATE when none can be created there.
int createTemp(const PathChar* archive, TempFile& temp);

// Writes the image, reads it back through the same handle and compares;
// false on any shortfall or difference.
bool writeAndVerify(const TempFile& temp, const unsigned char* image, uint32_t length);

// Closes the temporary file; false when the system reports that its data
// could not be stored.
bool closeTemp(TempFile& temp);

// Renames the closed temporary file over `archive` in one step, replacing
// a file already there; false when that cannot be done.
bool replaceWith(const TempFile& temp, const PathChar* archive);

bool removeFile(const PathChar* path);

}  // namespace vormex

#endif

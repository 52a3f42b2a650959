// The file work of packing, one small function per step, on the file layer
// (files/output.h, files/system.h): UTF-16 paths on Windows, UTF-8 on
// Linux. Each returns a host result code (0 for success) or a yes/no, and
// leaves no handle open on failure.
#ifndef VORMEX_PLUGIN_PACK_FILES_H
#define VORMEX_PLUGIN_PACK_FILES_H

#include <cstddef>
#include <cstdint>

#include "files/output.h"

namespace vormex {

using files::PathChar;

#ifdef _WIN32
// The host's Unicode paths, terminator included.
constexpr std::size_t kPackPathCapacity = 1024;
#else
constexpr std::size_t kPackPathCapacity = 4096;
#endif

// A source as it was read: its bytes (from malloc, the caller frees them)
// and its state then, which tells it apart from every other file and from
// a later version of itself.
struct SourceFile {
    files::FileState state;
    unsigned char* bytes;
    uint32_t length;
};

// Reads the regular file at `path` whole, to its end whatever its stated
// length: 0 with `source` filled; E_EOPEN when it cannot be opened;
// E_NOT_SUPPORTED for anything that is not a regular file or a file longer
// than a crunched file holds; E_EREAD when it cannot be read or its length
// changes while it is read; E_NO_MEMORY. `archive` naming the source itself
// is E_ECREATE, before anything is read.
int loadSource(const PathChar* path, const PathChar* archive, SourceFile& source);

// What stands at PackedFile before packing. A crunched file is one that
// begins with the magic, the test the module opens archives by; its table
// is bytes 4 to 7 when the file holds them and each is a width
// (PP_WIDTH_MIN to PP_WIDTH_MAX).
struct ExistingArchive {
    bool exists;
    bool crunched;
    bool hasTable;
    unsigned char widths[4];
};

// Looks at `archive` without changing it: 0 with `existing` set (`exists`
// false when nothing there can be asked about; packing then makes a new
// archive, which never replaces a file); E_ECREATE when what is there is
// no regular file (a folder: no archive can be made in its place) or is
// the file at `source`, which would be packed over itself. A file that
// cannot be opened or read is `crunched` false: it cannot be told to be
// ours.
int examineArchive(const PathChar* archive, const PathChar* source, ExistingArchive& existing);

// True when `path` still names the file that was read, unchanged: the same
// file, length and modification time.
bool stillTheSource(const PathChar* path, const SourceFile& source);

// Writes the image beside `archive`, reads it back and compares, gives it
// the source's mode and times and renames it over `archive`; `output` was
// created for `archive` before the crunch. E_EWRITE or E_ECREATE, with
// nothing left, on failure.
int placeArchive(files::Output& output, const unsigned char* image, uint32_t length,
                 const SourceFile& source);

}  // namespace vormex

#endif

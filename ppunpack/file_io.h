// Sources and destinations: reading a source whole, writing an output that
// appears whole or not at all, the standard streams, output names and the
// walk through folders. The system calls differ between Linux
// (file_io_posix.cpp) and Windows (file_io_windows.cpp); the rest is shared
// (file_io.cpp).
#ifndef VORMEX_PPUNPACK_FILE_IO_H
#define VORMEX_PPUNPACK_FILE_IO_H

#include <cstddef>
#include <string>
#include <vector>

#include "ppunpack/outcome.h"

// The output path for `source`: "name.pp" (any case) gives "name", any other
// name "name.out"; in `outputDir` when that is not empty, beside the source
// otherwise.
std::string outputPathFor(const std::string& source, const std::string& outputDir);

// The folder part of `path`, with its trailing separator; empty for a bare
// name.
std::string folderOf(const std::string& path);

// Reads a regular file whole. A file that does not begin with "PP20" gives
// kFailNotCrunched after its first four bytes, without reading the rest.
Outcome readSource(const std::string& path, std::vector<unsigned char>& bytes);

// Reads standard input to its end, in binary.
Outcome readStandardInput(std::vector<unsigned char>& bytes);

// Writes all of `data` to standard output, in binary.
Outcome writeStandardOutput(const unsigned char* data, std::size_t size);

// Writes `data` to a new temporary file in the folder of `path`, closes it
// and renames it to `path`. Without `replace` an existing `path` (a symbolic
// link included) is kept and the result is kFailExists; with it, whatever
// is at `path` is replaced by the rename, a symbolic link included, and
// never written through. On any failure the temporary file is removed.
// `slot` is the caller's interruption slot (signals.h).
Outcome writeOutputFile(const std::string& path, const unsigned char* data, std::size_t size,
                        bool replace, unsigned slot);

// True when something (a dangling symbolic link too) is at `path`.
bool pathExists(const std::string& path);

// True when `path` is a folder, or a symbolic link to one.
bool isFolder(const std::string& path);

// One file found by the walk, or a folder that could not be read.
struct WalkEntry {
    std::string path;
    Outcome outcome;
    std::string detail;  // the system's reason for a folder that failed
};

// The regular files below `folder`, each folder's entries in the order of
// their names; symbolic links are not followed.
void walkFolder(const std::string& folder, std::vector<WalkEntry>& entries);

// The system's text for an error number of Outcome::osError.
std::string systemErrorText(int osError);

#endif

// The one per-platform system layer: the calls under the file layer and
// under the command-line core, one small function each (or a short fixed
// sequence), with every failure the system's error number (errno, or
// GetLastError on Windows).
//
// Each platform splits them by what links them, so that a module links only
// what it calls: system_*.cpp the calls of reading and writing files;
// folders_*.cpp paths from UTF-8, folders listed and made;
// process_*.cpp the standard streams, the terminal, error texts, the
// processors and the memory. On Windows identity_windows.cpp holds the calls
// that tell files apart (and so opening without following a link), so that
// a module that only writes does not import them.
//
// Paths are the system's own form: UTF-8 on POSIX, UTF-16 on Windows (a
// caller with text in the ANSI code page converts it first, as the system's
// own ANSI calls do; the command-line core converts its UTF-8 by
// nativePath).
#ifndef VORMEX_FILES_SYSTEM_H
#define VORMEX_FILES_SYSTEM_H

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vormex::files {

#ifdef _WIN32
using PathChar = wchar_t;
#else
using PathChar = char;
#endif

// A descriptor, or a Windows handle.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// Which file a handle or a path names: device and inode, or volume serial
// number and file index.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
    friend auto operator<=>(const FileId&, const FileId&) = default;
};

// What a source hands on to its output. `what` says which fields count.
enum : unsigned {
    kMode = 1,   // the permission bits (POSIX)
    kOwner = 2,  // owner and group, where the process may give them (POSIX)
    kAccessTime = 4,
    kModifyTime = 8,
    kAccessList = 16,  // an access ACL beyond the permission bits (POSIX)
    kAttributes = 32,  // the read-only, hidden and system attributes (Windows)
};

// The longest access ACL that a Metadata record carries: 32 entries.
inline constexpr std::size_t kAccessListCapacity = 4 + 8 * 32;

// A file's access ACL as the system keeps it (on Linux the bytes of the
// system.posix_acl_access attribute). A file whose permission bits say
// everything has none. A longer list than the record holds is not kept
// (`length` 0) and cannot be given; `groupBits` is what the list gives the
// owning group (its entry within the mask, rwx as 0 to 7), which the
// permission bits' group digit (the mask) may exceed: an output that cannot
// be given the list gets no more than that.
struct AccessList {
    std::uint32_t length = 0;
    std::uint32_t groupBits = 0;
    unsigned char bytes[kAccessListCapacity];
};

struct Metadata {
    unsigned what = 0;
    std::uint32_t mode = 0;
    std::uint32_t owner = 0, group = 0;
    std::int64_t accessTime[2] = {};  // seconds and nanoseconds; Windows: FILETIME units in [0]
    std::int64_t modifyTime[2] = {};
    AccessList accessList;         // with kAccessList
    std::uint32_t attributes = 0;  // FILE_ATTRIBUTE_ bits, with kAttributes
};

// What a file is. kLink only from stateOfPath without following links;
// kOther for a FIFO, a device, a socket or a Windows handle that is not on
// a disk (a pipe, a console).
enum Kind { kMissing, kRegular, kFolder, kLink, kOther };

// A file as it stands: which one, what it is, how long, and its metadata
// (all of `what` set).
struct FileState {
    FileId id;
    std::uint64_t size = 0;
    Kind kind = kMissing;
    Metadata metadata;
};

// Layer results beside the system's error numbers.
enum : int {
    kShortWrite = -1,  // the system took no byte and gave no error
    kRefused = -2,     // a hook declined the temporary file
    kDifferent = -3,   // the file read back differs from what was written
};

// A file without a name in `folder` (empty for the current one), open for
// reading and writing with at most the permission bits of `mode`, gone with
// its handle unless linkUnnamed names it; isUnsupportedError() where the
// system or the file system has no such files (on Linux EOPNOTSUPP, or
// EISDIR from a kernel older than O_TMPFILE).
int createUnnamed(const PathChar* folder, std::uint32_t mode, Handle& handle);
// Names an unnamed file `path`, never over anything there (isExistsError()).
int linkUnnamed(Handle handle, const PathChar* path);
// Creates `path` new (never over anything, a link included), open for
// reading and writing, with at most the permission bits of `mode`.
int createNew(const PathChar* path, std::uint32_t mode, Handle& handle);
// Opens `path` for writing in place, as cp writes its destination, when
// nothing there should be replaced (`inPlace` true; the result is the
// open's): a character device or a FIFO, or on POSIX a symbolic link that
// does not lead to a regular file (a device, a FIFO, a socket, a folder,
// nothing) or leads through /proc (/dev/stdout to /proc/self/fd/1, whatever
// descriptor 1 is), a regular file so reached being truncated and written.
// `inPlace` false for anything else (a regular file, a link to one, a
// missing file), which is replaced, and nothing opened.
int openInPlace(const PathChar* path, Handle& handle, bool& inPlace);

// Opens `path` for reading without waiting on a FIFO or a device; a folder
// opens too (its state says it is not a regular file). With `followLinks`
// false a symbolic link (a reparse point on Windows) fails with
// isLinkError().
int openForReading(const PathChar* path, Handle& handle, bool followLinks = true);
// Makes reads on a FIFO or pipe opened by openForReading wait for data
// again; nothing on Windows, whose reads always wait.
void setBlocking(Handle handle);
// Waits until a FIFO has data or its writer has come and gone, so that a
// FIFO opened before its writer is not taken as empty; does nothing for
// other handles (and on Windows, where a pipe's reads wait for its writer).
int waitForInput(Handle handle);

// One read or write of up to `size` bytes, made again when a signal
// interrupts it; `done` 0 from a read is the end of the input (a pipe
// whose writer has gone included).
int readSome(Handle handle, unsigned char* data, std::size_t size, std::size_t& done);
int writeSome(Handle handle, const unsigned char* data, std::size_t size, std::size_t& done);
int readAt(Handle handle, std::uint64_t offset, unsigned char* data, std::size_t size,
           std::size_t& done);
int closeHandle(Handle handle);

// Gives the open file what `source` carries, as far as the process may: on
// POSIX the owner first (which may clear set-ID bits), then the mode, then
// the access ACL, then the times; on Windows the attributes and the
// times. An ACL that cannot
// be given (the file system has none, or it is too long to have been kept)
// leaves the permission bits with a group digit no wider than what the ACL
// gave the owning group.
// Returns the `what` bits of what could not be given (0: all of it).
unsigned applyMetadata(Handle handle, const Metadata& source);

// The permission bits that a file created in `folder` (empty for the
// current one) with `mode` gets from the system: on POSIX those of the
// folder's default ACL where it has one, else `mode` less the umask; on
// Windows `mode` as it is, which nothing reads.
std::uint32_t newFileMode(const PathChar* folder, std::uint32_t mode);

// Writes the open file's data and metadata to the disk (fsync,
// FlushFileBuffers).
int flushFile(Handle handle);
// Writes the folder's entries to the disk, so that a name just linked or
// renamed in stays after a power cut (fsync of the folder); 0 where the
// system or the file system has no such call (Windows, whose file systems
// journal their entries).
int flushFolder(const PathChar* folder);

// Renames `from` to `to`; without `replace` an existing `to` is kept and
// the result is isExistsError().
int renameFile(const PathChar* from, const PathChar* to, bool replace);
// Removes `path`; on Windows a read-only file too.
int removeFile(const PathChar* path);

// The state of an open file, or of what `path` names (following links, or
// with `followLinks` false the link itself), its access ACL included. A
// handle that is not a file on a disk (a pipe, a terminal) is kOther.
int stateOf(Handle handle, FileState& state);
int stateOfPath(const PathChar* path, FileState& state, bool followLinks = true);
// The permission bits, owner, access ACL and times of what `path` names
// (following links), without asking for its identity; on Windows the times
// and the read-only, hidden and system attributes.
int metadataOfPath(const PathChar* path, Metadata& metadata);

// `name` and `serial` as the start of a temporary file's name,
// ".NAME-PID-SERIAL-", cut to fit `out`.
void tempTag(const char* name, unsigned serial, char (&out)[64]);

#ifdef _WIN32
// Text in the system's ANSI code page as a path, from malloc; null when it
// cannot be converted or allocated.
PathChar* pathFromCodePage(const char* text);
#endif

bool isExistsError(int error);
bool isUnsupportedError(int error);
bool isLinkError(int error);
bool isTooManyOpenError(int error);
unsigned processId();

// Paths from UTF-8 and folders (folders_*.cpp).

// `path` in the system's form: as it is on POSIX; in UTF-16 on Windows,
// made absolute with the "\\?\" prefix when it is too long for the
// classic limit.
std::basic_string<PathChar> nativePath(const std::string& path);

struct FolderEntry {
    std::string name;  // UTF-8
    Kind kind;
};
// The entries of a folder, without "." and "..", in no particular order.
int listFolder(const PathChar* path, std::vector<FolderEntry>& entries);
// 0 when `path` (empty for the current folder) is a folder that the process
// may create files in; else the error: missing, not a folder, no permission.
int checkWritableFolder(const PathChar* path);
// Creates the folder `path`; 0 also when a folder is there already.
int createFolder(const PathChar* path);

// The process and the machine (process_*.cpp).

Handle standardHandle(int which);  // 0 input, 1 output, 2 error
bool isTerminal(Handle handle);
// Writes text for the user, all of it: a console gets it through its own
// wide output on Windows; anything else gets the UTF-8 bytes.
int writeText(Handle handle, const std::string& text);
// The system's text for an error number, in UTF-8.
std::string errorText(int error);

unsigned processorCount();
// The machine's memory in bytes; 0 when it cannot be told.
std::uint64_t physicalMemory();
// The memory the process may still take, in bytes: the smallest of what the
// system has available (MemAvailable; on Windows the available physical
// memory and address space), the memory cgroup's limit less its use (each
// level of cgroup v2, or cgroup v1) and the address-space limit less the
// space in use; 0 when none of them can be told.
std::uint64_t availableMemory();
// How many more files the process may hold open, beyond the standard ones.
unsigned descriptorRoom();

}  // namespace vormex::files

#endif

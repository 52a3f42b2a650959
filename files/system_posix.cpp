// The file layer's calls on POSIX: plain descriptors, O_TMPFILE for a file
// without a name, O_EXCL for new files and a rename that refuses to replace
// unless asked to.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/posix.h"
#include "files/system.h"

namespace vormex::files {

namespace {

int fd(Handle handle) {
    return static_cast<int>(handle);
}

void fill(const struct stat& st, FileState& state) {
    state.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    state.size = static_cast<std::uint64_t>(st.st_size);
    state.regular = S_ISREG(st.st_mode);
    state.metadata = posix::metadataOf(st);
}

// Renames without replacing: renameat2 where the file system has it, else a
// hard link and the removal of the old name, else a look before the rename.
int renameNoReplace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    if (link(from, to) == 0) {
        unlink(from);
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    struct stat existing;
    if (lstat(to, &existing) == 0) return EEXIST;
    return rename(from, to) == 0 ? 0 : errno;
}

// One read or write, made again while a signal interrupts it: the bytes it
// moved in `done`, or the error.
template <typename Call>
int transfer(Call call, std::size_t& done) {
    for (;;) {
        const ssize_t moved = call();
        if (moved >= 0) {
            done = static_cast<std::size_t>(moved);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

timespec timeOf(const std::int64_t (&time)[2], bool wanted) {
    if (!wanted) return {0, UTIME_OMIT};
    return {static_cast<time_t>(time[0]), static_cast<long>(time[1])};
}

}  // namespace

int createUnnamed(const PathChar* folder, std::uint32_t mode, Handle& handle) {
    const int opened = open(folder[0] == '\0' ? "." : folder, O_TMPFILE | O_RDWR | O_CLOEXEC,
                            static_cast<mode_t>(mode & 0777));
    if (opened < 0) return errno;
    handle = opened;
    return 0;
}

int linkUnnamed(Handle handle, const PathChar* path) {
    if (linkat(fd(handle), "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return errno;
    // Without the capability that AT_EMPTY_PATH needs, the descriptor's
    // name in /proc links it.
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd(handle));
    return linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int createNew(const PathChar* path, std::uint32_t mode, Handle& handle) {
    const int opened = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                            static_cast<mode_t>(mode & 0777));
    if (opened < 0) return errno;
    handle = opened;
    return 0;
}

int openDevice(const PathChar* path, Handle& handle) {
    struct stat st;
    if (stat(path, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) return ENOTSUP;
    const int opened = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) return errno;
    handle = opened;
    return 0;
}

int openForReading(const PathChar* path, Handle& handle) {
    const int opened = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) return errno;
    handle = opened;
    return 0;
}

int readSome(Handle handle, unsigned char* data, std::size_t size, std::size_t& done) {
    return transfer([&] { return read(fd(handle), data, size); }, done);
}

int writeSome(Handle handle, const unsigned char* data, std::size_t size, std::size_t& done) {
    return transfer([&] { return ::write(fd(handle), data, size); }, done);
}

int readAt(Handle handle, std::uint64_t offset, unsigned char* data, std::size_t size,
           std::size_t& done) {
    return transfer([&] { return pread(fd(handle), data, size, static_cast<off_t>(offset)); },
                    done);
}

int closeHandle(Handle handle) {
    return close(fd(handle)) == 0 ? 0 : errno;
}

unsigned applyMetadata(Handle handle, const Metadata& source) {
    struct stat created;
    if (fstat(fd(handle), &created) != 0) return source.what;
    unsigned notGiven = 0;
    // A process that may not give the file away keeps it as its own, as
    // gzip and xz do, and gives it the group alone; only a group that
    // cannot be given either counts as not given.
    if ((source.what & kOwner) != 0 &&
        (created.st_uid != source.owner || created.st_gid != source.group) &&
        fchown(fd(handle), source.owner, source.group) != 0 && created.st_gid != source.group &&
        fchown(fd(handle), static_cast<uid_t>(-1), source.group) != 0) {
        notGiven |= kOwner;
    }
    if ((source.what & kMode) != 0 &&
        fchmod(fd(handle), static_cast<mode_t>(source.mode & 0777)) != 0) {
        notGiven |= kMode;
    }
    if ((source.what & (kAccessTime | kModifyTime)) != 0) {
        const struct timespec times[2] = {
            timeOf(source.accessTime, (source.what & kAccessTime) != 0),
            timeOf(source.modifyTime, (source.what & kModifyTime) != 0)};
        if (futimens(fd(handle), times) != 0) notGiven |= source.what & (kAccessTime | kModifyTime);
    }
    return notGiven;
}

int renameFile(const PathChar* from, const PathChar* to, bool replace) {
    if (replace) return rename(from, to) == 0 ? 0 : errno;
    return renameNoReplace(from, to);
}

int removeFile(const PathChar* path) {
    return unlink(path) == 0 ? 0 : errno;
}

int stateOf(Handle handle, FileState& state) {
    struct stat st;
    if (fstat(fd(handle), &st) != 0) return errno;
    fill(st, state);
    return 0;
}

int stateOfPath(const PathChar* path, FileState& state) {
    struct stat st;
    if (stat(path, &st) != 0) return errno;
    fill(st, state);
    return 0;
}

int metadataOfPath(const PathChar* path, Metadata& metadata) {
    FileState state;
    if (const int error = stateOfPath(path, state); error != 0) return error;
    metadata = state.metadata;
    return 0;
}

bool isExistsError(int error) {
    return error == EEXIST;
}

bool isUnsupportedError(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

unsigned processId() {
    return static_cast<unsigned>(getpid());
}

}  // namespace vormex::files

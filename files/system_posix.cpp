// The file layer's calls on POSIX: plain descriptors, O_TMPFILE for a file
// without a name, O_EXCL for new files and a rename that refuses to replace
// unless asked to. Access ACLs are the kernel's own attribute
// (system.posix_acl_access), read and written as bytes through the C
// library's xattr calls, so that nothing beyond the C library is linked.
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/system.h"

namespace vormex::files {

namespace {

int fd(Handle handle) {
    return static_cast<int>(handle);
}

Metadata metadataOf(const struct stat& st) {
    Metadata meta;
    meta.what = kMode | kOwner | kAccessTime | kModifyTime;
    meta.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    meta.owner = st.st_uid;
    meta.group = st.st_gid;
    meta.accessTime[0] = st.st_atim.tv_sec;
    meta.accessTime[1] = st.st_atim.tv_nsec;
    meta.modifyTime[0] = st.st_mtim.tv_sec;
    meta.modifyTime[1] = st.st_mtim.tv_nsec;
    return meta;
}

void fill(const struct stat& st, FileState& state) {
    state.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    state.size = static_cast<std::uint64_t>(st.st_size);
    state.kind = S_ISREG(st.st_mode)   ? kRegular
                 : S_ISDIR(st.st_mode) ? kFolder
                 : S_ISLNK(st.st_mode) ? kLink
                                       : kOther;
    state.metadata = metadataOf(st);
}

constexpr const char* kAccessAttribute = "system.posix_acl_access";
constexpr const char* kDefaultAttribute = "system.posix_acl_default";

// The kernel's ACL attribute: a 4-byte version (2), then 8 bytes an entry:
// a 16-bit tag, 16-bit rwx bits and a 32-bit user or group id, in the
// machine's byte order.
constexpr std::uint32_t kAclVersion = 2;
constexpr std::size_t kAclHeader = 4, kAclEntry = 8;
enum : std::uint16_t {
    kAclOwner = 0x01,
    kAclOwningGroup = 0x04,
    kAclMask = 0x10,
    kAclOther = 0x20,
};

// The rwx bits of each class that an ACL gives, or false for bytes that are
// not an ACL. `group` is the owning group's entry within the mask.
struct AclClasses {
    std::uint32_t owner = 0, group = 0, mask = 0, other = 0;
    bool hasMask = false;
};

bool aclClasses(const unsigned char* bytes, std::size_t length, AclClasses& classes) {
    std::uint32_t version = 0;
    if (length < kAclHeader || (length - kAclHeader) % kAclEntry != 0) return false;
    std::memcpy(&version, bytes, sizeof version);
    if (version != kAclVersion) return false;
    for (std::size_t at = kAclHeader; at < length; at += kAclEntry) {
        std::uint16_t tag = 0, bits = 0;
        std::memcpy(&tag, bytes + at, sizeof tag);
        std::memcpy(&bits, bytes + at + 2, sizeof bits);
        bits &= 7;
        if (tag == kAclOwner) classes.owner = bits;
        if (tag == kAclOwningGroup) classes.group = bits;
        if (tag == kAclOther) classes.other = bits;
        if (tag == kAclMask) {
            classes.mask = bits;
            classes.hasMask = true;
        }
    }
    if (classes.hasMask) classes.group &= classes.mask;
    return true;
}

// An ACL attribute of the file open as `handle`, or (handle kNoHandle) of
// what `path` names: its bytes from malloc and their count, or null when
// there is none or it cannot be read.
unsigned char* readAcl(Handle handle, const char* path, const char* name, std::size_t& length) {
    const auto get = [&](void* into, std::size_t size) {
        return handle != kNoHandle ? fgetxattr(fd(handle), name, into, size)
                                   : getxattr(path, name, into, size);
    };
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = get(nullptr, 0);
        if (size <= 0) return nullptr;
        auto* bytes = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
        if (bytes == nullptr) return nullptr;
        const ssize_t got = get(bytes, static_cast<std::size_t>(size));
        if (got > 0) {
            length = static_cast<std::size_t>(got);
            return bytes;
        }
        std::free(bytes);
        // Grown between the two calls: ask for its length again.
        if (got < 0 && errno != ERANGE) return nullptr;
    }
    return nullptr;
}

// Adds the file's access ACL to `metadata`, where it has one.
void addAccessListOf(Handle handle, const char* path, Metadata& metadata) {
    std::size_t length = 0;
    unsigned char* bytes = readAcl(handle, path, kAccessAttribute, length);
    if (bytes == nullptr) return;
    AclClasses classes;
    if (aclClasses(bytes, length, classes)) {
        AccessList& list = metadata.accessList;
        metadata.what |= kAccessList;
        list.groupBits = classes.group;
        list.length = length <= kAccessListCapacity ? static_cast<std::uint32_t>(length) : 0;
        if (list.length != 0) std::memcpy(list.bytes, bytes, length);
    }
    std::free(bytes);
}

// The process's umask as the kernel shows it (since Linux 4.7); without
// it, read by setting it and back, which another thread that creates a
// file in that instant could see.
mode_t processUmask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[128];
        unsigned value = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr) {
            found = std::sscanf(line, "Umask: %o", &value) == 1;
        }
        std::fclose(status);
        if (found) return static_cast<mode_t>(value & 0777);
    }
    const mode_t mask = umask(077);
    umask(mask);
    return mask;
}

// True when `path` is a symbolic link of /proc (a descriptor's or a
// process's link), which names an open file rather than a path.
bool isProcLink(const char* path) {
    const int opened = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) return false;
    struct statfs fs;
    const bool proc = fstatfs(opened, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
    close(opened);
    return proc;
}

// Whether writing to `path` replaces it (false: written in place), going
// along a symbolic link one step at a time: a link is replaced only when it
// leads to a regular file by paths alone, not through /proc; one that
// leads nowhere is not replaced either (its open fails).
bool isReplaced(const char* path) {
    char at[PATH_MAX], target[PATH_MAX];
    if (std::strlen(path) >= sizeof at) return true;
    std::strcpy(at, path);
    struct stat st;
    if (lstat(at, &st) != 0) return true;
    if (!S_ISLNK(st.st_mode)) return !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
    // As many steps as the kernel follows (MAXSYMLINKS).
    for (int step = 0; step < 40; ++step) {
        if (lstat(at, &st) != 0) return false;
        if (!S_ISLNK(st.st_mode)) return S_ISREG(st.st_mode);
        if (isProcLink(at)) return false;
        const ssize_t length = readlink(at, target, sizeof target - 1);
        if (length < 0) return false;
        target[length] = '\0';
        if (target[0] == '/') {
            std::memcpy(at, target, static_cast<std::size_t>(length) + 1);
            continue;
        }
        // Relative to the link's own folder.
        char* slash = std::strrchr(at, '/');
        const std::size_t folder = slash != nullptr ? static_cast<std::size_t>(slash - at) + 1 : 0;
        if (folder + static_cast<std::size_t>(length) + 1 > sizeof at) return false;
        std::memcpy(at + folder, target, static_cast<std::size_t>(length) + 1);
    }
    return false;
}

// fsync where the file or file system can be flushed at all.
int flushDescriptor(int descriptor) {
    if (fsync(descriptor) == 0 || errno == EINVAL || errno == EROFS) return 0;
    return errno;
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

int openInPlace(const PathChar* path, Handle& handle, bool& inPlace) {
    inPlace = !isReplaced(path);
    if (!inPlace) return 0;
    // O_TRUNC touches regular files only; a device or a FIFO is written
    // from where it stands.
    const int opened = open(path, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) return errno;
    handle = opened;
    return 0;
}

int openForReading(const PathChar* path, Handle& handle, bool followLinks) {
    const int opened =
        open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (opened < 0) return errno;
    handle = opened;
    return 0;
}

void setBlocking(Handle handle) {
    const int flags = fcntl(fd(handle), F_GETFL);
    if (flags >= 0) fcntl(fd(handle), F_SETFL, flags & ~O_NONBLOCK);
}

int waitForInput(Handle handle) {
    struct stat st;
    if (fstat(fd(handle), &st) != 0) return errno;
    if (!S_ISFIFO(st.st_mode)) return 0;
    // Until a writer has opened it, a FIFO opened without blocking polls as
    // neither readable nor hung up.
    struct pollfd wanted = {fd(handle), POLLIN, 0};
    while (poll(&wanted, 1, -1) < 0) {
        if (errno != EINTR) return errno;
    }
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
    // The ACL sets the permission bits too. Where it cannot be had, the
    // group digit (the source's mask) would give the owning group what the
    // ACL withheld: it gets the ACL's own entry for it instead.
    const AccessList& list = source.accessList;
    if ((source.what & kAccessList) != 0 &&
        (list.length == 0 ||
         fsetxattr(fd(handle), kAccessAttribute, list.bytes, list.length, 0) != 0)) {
        notGiven |= kAccessList;
        const std::uint32_t mode = (source.what & kMode) != 0 ? source.mode : created.st_mode;
        if (fchmod(fd(handle), static_cast<mode_t>((mode & 0707) | (list.groupBits << 3))) != 0) {
            notGiven |= kMode;
        }
    }
    if ((source.what & (kAccessTime | kModifyTime)) != 0) {
        const struct timespec times[2] = {
            timeOf(source.accessTime, (source.what & kAccessTime) != 0),
            timeOf(source.modifyTime, (source.what & kModifyTime) != 0)};
        if (futimens(fd(handle), times) != 0) notGiven |= source.what & (kAccessTime | kModifyTime);
    }
    return notGiven;
}

std::uint32_t newFileMode(const PathChar* folder, std::uint32_t mode) {
    std::size_t length = 0;
    unsigned char* bytes =
        readAcl(kNoHandle, folder[0] == '\0' ? "." : folder, kDefaultAttribute, length);
    AclClasses classes;
    const bool inherited = bytes != nullptr && aclClasses(bytes, length, classes);
    std::free(bytes);
    if (!inherited) return mode & 0777 & ~static_cast<std::uint32_t>(processUmask());
    // A new file takes the default ACL, its classes within `mode`, and no
    // umask; the group class is the mask where there is one.
    const std::uint32_t group = classes.hasMask ? classes.mask : classes.group;
    return mode & ((classes.owner << 6) | (group << 3) | classes.other);
}

int flushFile(Handle handle) {
    return flushDescriptor(fd(handle));
}

int flushFolder(const PathChar* folder) {
    const int opened = open(folder[0] == '\0' ? "." : folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) return errno;
    const int error = flushDescriptor(opened);
    close(opened);
    return error;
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
    addAccessListOf(handle, nullptr, state.metadata);
    return 0;
}

int stateOfPath(const PathChar* path, FileState& state, bool followLinks) {
    struct stat st;
    if ((followLinks ? stat(path, &st) : lstat(path, &st)) != 0) return errno;
    fill(st, state);
    // A symbolic link has no ACL of its own.
    if (!S_ISLNK(st.st_mode)) addAccessListOf(kNoHandle, path, state.metadata);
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

bool isLinkError(int error) {
    return error == ELOOP;
}

bool isTooManyOpenError(int error) {
    return error == EMFILE || error == ENFILE;
}

unsigned processId() {
    return static_cast<unsigned>(getpid());
}

}  // namespace vormex::files

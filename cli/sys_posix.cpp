// The platform layer on Linux: plain descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "cli/sys.h"
#include "files/posix.h"

namespace vormex::cli::sys {

namespace {

int fd(Handle handle) {
    return static_cast<int>(handle);
}

// Used by statHandle and statPath alike. Devices, FIFOs and sockets all become kOther, and kLink
// comes out only when lstat filled `st`, since stat looks through links.
void fill(const struct stat& st, FileInfo& info) {
    info.kind = S_ISREG(st.st_mode)   ? kRegular
                : S_ISDIR(st.st_mode) ? kFolder
                : S_ISLNK(st.st_mode) ? kLink
                                      : kOther;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.metadata = files::posix::metadataOf(st);
    info.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

int openRead(const std::string& path, bool followLinks, Handle& handle) {
    // O_NONBLOCK lets a FIFO without a writer open at once, and O_NOCTTY keeps a terminal from
    // becoming the controlling one. O_NOFOLLOW refuses a link in the last component only, with
    // ELOOP; links among the parent folders are still followed.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW);
    const int opened = open(path.c_str(), flags);
    if (opened < 0) return errno;
    handle = opened;
    return 0;
}

void setBlocking(Handle handle) {
    // F_SETFL replaces the whole set of status flags, so the present ones are read first and only
    // O_NONBLOCK is cleared.
    const int flags = fcntl(fd(handle), F_GETFL);
    if (flags >= 0) fcntl(fd(handle), F_SETFL, flags & ~O_NONBLOCK);
}

int statHandle(Handle handle, FileInfo& info) {
    struct stat st;
    if (fstat(fd(handle), &st) != 0) return errno;
    fill(st, info);
    // A source's ACL goes to its output with the rest.
    if (info.kind == kRegular) files::posix::addAccessList(fd(handle), info.metadata);
    return 0;
}

// A failure resets `info` to its defaults, so `kind` reads kMissing also when a parent folder may
// not be searched. Unlike statHandle, this adds no access list.
int statPath(const std::string& path, bool followLinks, FileInfo& info) {
    struct stat st;
    if ((followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) {
        info = {};
        return errno;
    }
    fill(st, info);
    return 0;
}

std::string nativePath(const std::string& path) {
    return path;
}

int listFolder(const std::string& path, std::vector<FolderEntry>& entries) {
    // An empty path fails here with ENOENT, so path.back() below has a character to look at.
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr) return errno;
    int error = 0;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared in each round because the calls of the round before may have set it.
        errno = 0;
        const dirent* entry = readdir(folder);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        Kind kind = entry->d_type == DT_REG   ? kRegular
                    : entry->d_type == DT_DIR ? kFolder
                    : entry->d_type == DT_LNK ? kLink
                                              : kOther;
        // Some file systems do not report the type. The entry is then looked at without following
        // links, so a link stays kLink as with DT_LNK; one that has vanished meanwhile becomes
        // kOther.
        if (entry->d_type == DT_UNKNOWN) {
            FileInfo info;
            const std::string full = path + (path.back() == '/' ? "" : "/") + name;
            kind = statPath(full, false, info) == 0 ? info.kind : kOther;
        }
        entries.push_back({name, kind});
    }
    closedir(folder);
    return error;
}

Handle standardHandle(int which) {
    return which;
}

bool isTerminal(Handle handle) {
    return isatty(fd(handle)) != 0;
}

int writeText(Handle handle, const std::string& text) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t left = text.size();
    // A write may take only part of the text, so the rest is offered again. Empty text succeeds
    // without a write.
    while (left > 0) {
        std::size_t put = 0;
        if (const int error = writeSome(handle, data, left, put); error != 0) return error;
        data += put;
        left -= put;
    }
    return 0;
}

bool isExistsError(int error) {
    return error == EEXIST;
}

bool isLinkError(int error) {
    return error == ELOOP;
}

bool isTooManyOpenError(int error) {
    // EMFILE is the process's own limit, ENFILE the whole system's.
    return error == EMFILE || error == ENFILE;
}

std::string errorText(int error) {
    char text[256];
    // The GNU strerror_r, which may return a static text instead of filling
    // the buffer.
    return strerror_r(error, text, sizeof text);
}

unsigned processorCount() {
    // The library may answer 0 when it cannot tell; callers get at least 1.
    const unsigned count = std::thread::hardware_concurrency();
    return count != 0 ? count : 1;
}

std::uint64_t physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, which the casts below would turn into a huge size.
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

unsigned descriptorRoom() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
    // The three standard streams and a few for the runtime.
    constexpr rlim_t kReserved = 8;
    // A soft limit of 1024 gives 1016; a limit of 8 or less gives 1, never 0 or a wrapped
    // subtraction.
    return limit.rlim_cur > kReserved ? static_cast<unsigned>(limit.rlim_cur - kReserved) : 1;
}

unsigned processId() {
    return static_cast<unsigned>(getpid());
}

// Memory limits, FIFOs and output folders.

namespace {

// The largest value, so that std::min drops an unknown source without a special case.
// availableMemory turns it into 0 when nothing else was found.
constexpr std::uint64_t kUnknown = UINT64_MAX;

// The first line of a small file, without its line end; empty when it
// cannot be read.
std::string firstLine(const std::string& path) {
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) return {};
    char line[256] = {};
    const bool read = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    if (!read) return {};
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A number of bytes as a cgroup file holds it; kUnknown for "max" or none.
std::uint64_t bytesIn(const std::string& path) {
    const std::string text = firstLine(path);
    // strtoull would make 0 of "max", which would then count as a limit of no memory at all.
    if (text.empty() || text[0] < '0' || text[0] > '9') return kUnknown;
    return std::strtoull(text.c_str(), nullptr, 10);
}

// The value of `key` (e.g. "MemAvailable:") in a file of "key value kB"
// lines, in bytes; kUnknown when it is not there.
std::uint64_t kibibytesOf(const char* path, const char* key) {
    FILE* file = fopen(path, "re");
    if (file == nullptr) return kUnknown;
    char line[256];
    std::uint64_t value = kUnknown;
    const std::size_t keyLength = std::strlen(key);
    while (fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, key, keyLength) == 0) {
            // strtoull skips the blanks after the key and stops before "kB": "MemAvailable:   2048
            // kB" gives 2,097,152.
            value = std::strtoull(line + keyLength, nullptr, 10) * 1024;
            break;
        }
    }
    fclose(file);
    return value;
}

// What a cgroup leaves: its limit less its use, kUnknown without a limit.
std::uint64_t cgroupLeft(const std::string& limitPath, const std::string& usagePath) {
    const std::uint64_t limit = bytesIn(limitPath);
    // cgroup v1 writes "no limit" as the largest page-aligned value.
    if (limit == kUnknown || limit >= (std::uint64_t{1} << 62)) return kUnknown;
    const std::uint64_t used = bytesIn(usagePath);
    // Use can exceed the limit, for instance after the limit was lowered; that leaves 0, where the
    // unsigned difference would wrap. With the use unknown, the whole limit counts as left.
    return used == kUnknown ? limit : (used < limit ? limit - used : 0);
}

// The smallest that the process's memory cgroups leave, walking cgroup v2
// from its own group up to the root; cgroup v1's memory group otherwise.
std::uint64_t cgroupMemoryLeft() {
    FILE* file = fopen("/proc/self/cgroup", "re");
    if (file == nullptr) return kUnknown;
    std::string v2, v1;
    char line[1024];
    while (fgets(line, sizeof line, file) != nullptr) {
        std::string text = line;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        // Lines read "id:controllers:path". "0::/a/b" sets v2 to "/a/b", and "5:memory:/a" sets v1
        // to "/a", the 8 skipped characters being ":memory:". A system that mounts both versions
        // can set both.
        if (text.rfind("0::", 0) == 0) v2 = text.substr(3);
        const std::size_t memory = text.find(":memory:");
        if (memory != std::string::npos) v1 = text.substr(memory + 8);
    }
    fclose(file);
    std::uint64_t left = kUnknown;
    if (!v1.empty()) {
        const std::string group = "/sys/fs/cgroup/memory" + (v1 == "/" ? std::string() : v1);
        left = cgroupLeft(group + "/memory.limit_in_bytes", group + "/memory.usage_in_bytes");
        // The process's own group may have no limit, or its path may not exist under this mount,
        // as can happen in a container; the top of the mount is tried then.
        if (left == kUnknown) {
            left = cgroupLeft("/sys/fs/cgroup/memory/memory.limit_in_bytes",
                              "/sys/fs/cgroup/memory/memory.usage_in_bytes");
        }
    }
    // A group is bound by the limits of all its ancestors, so the smallest remainder counts.
    // "/a/b" is followed by "/a" and then "/", where the loop ends; an empty v2 skips it.
    for (std::string group = v2; !group.empty();) {
        const std::string folder = "/sys/fs/cgroup" + (group == "/" ? std::string() : group);
        left = std::min(left, cgroupLeft(folder + "/memory.max", folder + "/memory.current"));
        if (group == "/") break;
        const std::size_t slash = group.rfind('/');
        group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
    }
    return left;
}

}  // namespace

std::uint64_t availableMemory() {
    std::uint64_t left = kibibytesOf("/proc/meminfo", "MemAvailable:");
    left = std::min(left, cgroupMemoryLeft());
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t used = kibibytesOf("/proc/self/status", "VmSize:");
        const std::uint64_t cap = limit.rlim_cur;
        // RLIMIT_AS caps address space, not resident memory, so VmSize is the use to subtract. If
        // it cannot be read, the cap itself stands.
        left = std::min(left, used == kUnknown ? cap : (used < cap ? cap - used : 0));
    }
    // 0 is kept for "cannot be told", so a known remainder of 0 is reported as 1 byte.
    return left == kUnknown ? 0 : std::max<std::uint64_t>(left, 1);
}

int waitForInput(Handle handle) {
    struct stat st;
    if (fstat(fd(handle), &st) != 0) return errno;
    if (!S_ISFIFO(st.st_mode)) return 0;
    // Until a writer has opened it, a FIFO opened without blocking polls as
    // neither readable nor hung up.
    struct pollfd wanted = {fd(handle), POLLIN, 0};
    // The wait has no time limit. POLLHUP is reported without being asked for, so a writer that
    // leaves without writing ends it too; a signal only restarts it.
    while (poll(&wanted, 1, -1) < 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int checkWritableFolder(const std::string& path) {
    const char* folder = path.empty() ? "." : path.c_str();
    struct stat st;
    if (stat(folder, &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // Creating a file in a folder takes both write and search permission.
    return access(folder, W_OK | X_OK) == 0 ? 0 : errno;
}

int createFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0777) == 0) return 0;
    // Saved before stat can overwrite errno. A regular file at `path` still returns EEXIST, while
    // a link to a folder counts as a folder.
    const int error = errno;
    struct stat st;
    return error == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : error;
}

}  // namespace vormex::cli::sys

// The platform layer on Linux: plain descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "cli/sys.h"

namespace vormex::cli::sys {

namespace {

int fd(Handle handle) {
    return static_cast<int>(handle);
}

void fill(const struct stat& st, FileInfo& info) {
    info.kind = S_ISREG(st.st_mode)   ? kRegular
                : S_ISDIR(st.st_mode) ? kFolder
                : S_ISLNK(st.st_mode) ? kLink
                                      : kOther;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    info.owner = st.st_uid;
    info.group = st.st_gid;
    info.accessTime[0] = st.st_atim.tv_sec;
    info.accessTime[1] = st.st_atim.tv_nsec;
    info.modifyTime[0] = st.st_mtim.tv_sec;
    info.modifyTime[1] = st.st_mtim.tv_nsec;
    info.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

int openRead(const std::string& path, bool followLinks, Handle& handle) {
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW);
    const int opened = open(path.c_str(), flags);
    if (opened < 0) return errno;
    handle = opened;
    return 0;
}

void setBlocking(Handle handle) {
    const int flags = fcntl(fd(handle), F_GETFL);
    if (flags >= 0) fcntl(fd(handle), F_SETFL, flags & ~O_NONBLOCK);
}

int statHandle(Handle handle, FileInfo& info) {
    struct stat st;
    if (fstat(fd(handle), &st) != 0) return errno;
    fill(st, info);
    return 0;
}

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
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr) return errno;
    int error = 0;
    for (;;) {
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
    return error == EMFILE || error == ENFILE;
}

std::string errorText(int error) {
    char text[256];
    // The GNU strerror_r, which may return a static text instead of filling
    // the buffer.
    return strerror_r(error, text, sizeof text);
}

unsigned processorCount() {
    const unsigned count = std::thread::hardware_concurrency();
    return count != 0 ? count : 1;
}

std::uint64_t physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

unsigned descriptorRoom() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
    // The three standard streams and a few for the runtime.
    constexpr rlim_t kReserved = 8;
    return limit.rlim_cur > kReserved ? static_cast<unsigned>(limit.rlim_cur - kReserved) : 1;
}

unsigned processId() {
    return static_cast<unsigned>(getpid());
}

}  // namespace vormex::cli::sys

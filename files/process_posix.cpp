// The process and the machine on Linux: the standard descriptors, the
// terminal, error texts, the processors, and the memory that the system,
// the memory cgroups and the address-space limit leave.
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "files/system.h"

namespace vormex::files {

Handle standardHandle(int which) {
    return which;
}

bool isTerminal(Handle handle) {
    return isatty(static_cast<int>(handle)) != 0;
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

namespace {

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
        if (text.rfind("0::", 0) == 0) v2 = text.substr(3);
        const std::size_t memory = text.find(":memory:");
        if (memory != std::string::npos) v1 = text.substr(memory + 8);
    }
    fclose(file);
    std::uint64_t left = kUnknown;
    if (!v1.empty()) {
        const std::string group = "/sys/fs/cgroup/memory" + (v1 == "/" ? std::string() : v1);
        left = cgroupLeft(group + "/memory.limit_in_bytes", group + "/memory.usage_in_bytes");
        if (left == kUnknown) {
            left = cgroupLeft("/sys/fs/cgroup/memory/memory.limit_in_bytes",
                              "/sys/fs/cgroup/memory/memory.usage_in_bytes");
        }
    }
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
        left = std::min(left, used == kUnknown ? cap : (used < cap ? cap - used : 0));
    }
    return left == kUnknown ? 0 : std::max<std::uint64_t>(left, 1);
}

}  // namespace vormex::files

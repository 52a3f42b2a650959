/*
 * Gives tests a folder that can run out of room, in one of two ways that the constructor picks and
 * `limited` records. With a mounted file system, fill writes a filler file beside `path` until
 * nothing more fits. Otherwise, on POSIX, fill lowers the process's file-size limit. The
 * destructor follows the same choice to undo it, and an empty `path` means there is nothing to
 * undo.
 */
#include "tests/support/full_folder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#endif

namespace vxtest {

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// Files may grow to this under the limit: less than the decrunched files of
// the tests, more than the crunched ones.
constexpr rlim_t kLimit = 65536;
// The soft limit that fill replaces and the destructor puts back; one per process, as the limit
// itself is.
rlim_t gLimitBefore = RLIM_INFINITY;
#endif

// Wine shows the Unix root under drive Z:.
fs::path systemForm(const std::string& unixPath) {
#ifdef _WIN32
    std::string converted = "Z:" + unixPath;
    for (char& c : converted) {
        if (c == '/') c = '\\';
    }
    return converted;
#else
    return unixPath;
#endif
}

}  // namespace

FullFolder::FullFolder(const std::string& name) {
    const char* named = std::getenv("VORMEX_FULL_FOLDER");
    if (named == nullptr) named = "";
    const fs::path root = systemForm(named);
    std::error_code error;
    if (named[0] == '\0' || !fs::exists(root / ".mounted", error)) {
#ifdef _WIN32
        std::ifstream why(systemForm(std::string(named) + ".why"));
        unavailable = "no small file system at VORMEX_FULL_FOLDER (" + root.string() +
                      "): " + std::string(std::istreambuf_iterator<char>(why), {});
        // `path` stays empty here, which the destructor takes as nothing to clean up.
        return;
#else
        limited = true;
        path = fs::temp_directory_path() / ("vormex-full-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(path, error);
        fs::create_directories(path);
        return;
#endif
    }
    path = root / name;
    fs::remove_all(path, error);
    // A filler left by an earlier run would still hold the space, so it goes before the new folder
    // is made.
    fs::remove(root / (name + ".filler"), error);
    fs::create_directories(path);
}

FullFolder::~FullFolder() {
    if (path.empty()) return;
#ifndef _WIN32
    if (limited) {
        rlimit limit;
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = gLimitBefore;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
#endif
    std::error_code ignored;
    fs::remove_all(path, ignored);
    fs::remove(path.parent_path() / (path.filename().string() + ".filler"), ignored);
}

void FullFolder::fill() {
#ifndef _WIN32
    if (limited) {
        // By default SIGXFSZ ends the process; ignored, it lets the write past the limit fail with
        // an error that the code under test can see.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit;
        getrlimit(RLIMIT_FSIZE, &limit);
        gLimitBefore = limit.rlim_cur;
        // Only the soft limit changes, since an unprivileged process could not raise a lowered
        // hard limit again.
        limit.rlim_cur = kLimit;
        setrlimit(RLIMIT_FSIZE, &limit);
        return;
    }
#endif
    const fs::path filler = path.parent_path() / (path.filename().string() + ".filler");
    std::FILE* out = std::fopen(filler.string().c_str(), "ab");
    if (out == nullptr) return;
    // Unbuffered, so that fwrite fails as soon as the disk is full instead of leaving bytes in a
    // buffer.
    std::setvbuf(out, nullptr, _IONBF, 0);
    const std::vector<char> block(4096, 'f');
    while (std::fwrite(block.data(), block.size(), 1, out) == 1) {
    }
    // The last partial block, a byte at a time.
    while (std::fwrite(block.data(), 1, 1, out) == 1) {
    }
    std::fclose(out);
}

std::set<std::string> FullFolder::names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(path)) {
        found.insert(entry.path().filename().string());
    }
    return found;
}

}  // namespace vxtest

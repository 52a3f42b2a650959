// A folder where writes fail for want of room: on a small file system of its
// own that the test fills up (tests/support/full_folder.sh mounts it and the
// test run names it in VORMEX_FULL_FOLDER), or, on POSIX where none could be
// mounted, in the temporary folder under a file-size limit (RLIMIT_FSIZE,
// with SIGXFSZ ignored) that the whole process gets.
#ifndef VORMEX_TESTS_SUPPORT_FULL_FOLDER_H
#define VORMEX_TESTS_SUPPORT_FULL_FOLDER_H

#include <filesystem>
#include <set>
#include <string>

namespace vxtest {

struct FullFolder {
    // A fresh folder inside the small file system, removed when the object
    // goes; empty when there is none, and `unavailable` says why.
    std::filesystem::path path;
    std::string unavailable;
    bool limited = false;  // under the file-size limit rather than full

    explicit FullFolder(const std::string& name);
    ~FullFolder();
    FullFolder(const FullFolder&) = delete;
    FullFolder& operator=(const FullFolder&) = delete;

    // Takes the room away: the file system's last byte goes to a filler
    // file beside `path`, or the file-size limit is set. The destructor
    // gives it back.
    void fill();
    // The names in `path`.
    std::set<std::string> names() const;
};

}  // namespace vxtest

#endif

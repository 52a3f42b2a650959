// A folder on a small file system of its own that a test fills up, so that
// a write fails for want of room (tests/support/full_folder.sh mounts it and
// the test run names it in VORMEX_FULL_FOLDER).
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

    explicit FullFolder(const std::string& name);
    ~FullFolder();
    FullFolder(const FullFolder&) = delete;
    FullFolder& operator=(const FullFolder&) = delete;

    // Takes the file system's last byte with a filler file beside `path`.
    void fill();
    // The names in `path`.
    std::set<std::string> names() const;
};

}  // namespace vxtest

#endif

// Paths and folders on POSIX: a UTF-8 path is the system's own, folders are
// read with readdir and made with mkdir.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/system.h"

namespace vormex::files {

std::string nativePath(const std::string& path) {
    return path;
}

// Appends to `entries` without clearing it; after a read error, the entries found before it stay
// there beside the returned errno.
int listFolder(const PathChar* path, std::vector<FolderEntry>& entries) {
    DIR* folder = opendir(path);
    if (folder == nullptr) return errno;
    const std::string base = path;
    int error = 0;
    for (;;) {
        // readdir returns null both at the end and on failure, so only an errno cleared beforehand
        // tells them apart.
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
        // Some file systems leave the type out, so the entry is looked up by path; if that fails
        // it is still listed, as kOther. `base` is not empty here, since opendir fails on an empty
        // path.
        if (entry->d_type == DT_UNKNOWN) {
            FileState state;
            const std::string full = base + (base.back() == '/' ? "" : "/") + name;
            kind = stateOfPath(full.c_str(), state, false) == 0 ? state.kind : kOther;
        }
        entries.push_back({name, kind});
    }
    closedir(folder);
    return error;
}

int checkWritableFolder(const PathChar* path) {
    const char* folder = path[0] == '\0' ? "." : path;
    struct stat st;
    if (stat(folder, &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // Adding a name to a folder takes search permission as well as write.
    return access(folder, W_OK | X_OK) == 0 ? 0 : errno;
}

int createFolder(const PathChar* path) {
    if (mkdir(path, 0777) == 0) return 0;
    // Saved before stat can overwrite errno. An existing folder, or a link to one, counts as
    // success; a file of that name gives EEXIST.
    const int error = errno;
    struct stat st;
    return error == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : error;
}

}  // namespace vormex::files

// The parts of file_io that need no system call of their own.
#include "ppunpack/file_io.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// On Windows ':' counts as well, so "C:name" splits into "C:" and "name".
bool isSeparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

// Gives the index just after the last separator: 4 for "dir/a.pp", 0 without a separator, and the
// full length when the path ends in one.
std::size_t nameStart(const std::string& path) {
    std::size_t start = path.size();
    while (start > 0 && !isSeparator(path[start - 1])) --start;
    return start;
}

bool endsWithPpSuffix(const std::string& name) {
    // A file called just ".pp" does not count, since removing the suffix would leave an empty
    // name.
    if (name.size() <= 3) return false;
    const std::string suffix = name.substr(name.size() - 3);
    return suffix[0] == '.' && (suffix[1] == 'p' || suffix[1] == 'P') &&
           (suffix[2] == 'p' || suffix[2] == 'P');
}

// Appends the regular files below the folder, depth first. A folder that cannot be opened or read
// becomes an entry with its error, and the walk goes on with its siblings.
void walkInto(const fs::path& folder, std::vector<WalkEntry>& entries) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        entries.push_back({folder.string(), {kFailOpen, 0}, error.message()});
        return;
    }
    std::vector<fs::directory_entry> children;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        children.push_back(*it);
    }
    if (error) {
        entries.push_back({folder.string(), {kFailRead, 0}, error.message()});
        return;
    }
    // Directory order is up to the file system; sorting by name makes the result repeatable.
    std::sort(children.begin(), children.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) {
                  return a.path().filename() < b.path().filename();
              });
    for (const fs::directory_entry& child : children) {
        // symlink_status does not follow links, so a linked folder is not entered and cannot lead
        // the walk in a circle.
        const fs::file_status status = child.symlink_status(error);
        if (error) continue;
        if (fs::is_directory(status)) {
            walkInto(child.path(), entries);
        } else if (fs::is_regular_file(status)) {
            entries.push_back({child.path().string(), {}, {}});
        }
    }
}

}  // namespace

std::string folderOf(const std::string& path) {
    return path.substr(0, nameStart(path));
}

// "dir/a.pp" gives "dir/a" and "dir/a.dat" gives "dir/a.dat.out"; with outputDir "out" the first
// gives "out/a", as the source's folder is dropped.
std::string outputPathFor(const std::string& source, const std::string& outputDir) {
    const std::size_t start = nameStart(source);
    const std::string name = source.substr(start);
    const std::string derived =
        endsWithPpSuffix(name) ? name.substr(0, name.size() - 3) : name + ".out";
    if (outputDir.empty()) return source.substr(0, start) + derived;
    if (isSeparator(outputDir.back())) return outputDir + derived;
#ifdef _WIN32
    return outputDir + "\\" + derived;
#else
    return outputDir + "/" + derived;
#endif
}

void walkFolder(const std::string& folder, std::vector<WalkEntry>& entries) {
    walkInto(fs::path(folder), entries);
}

/*
 * Path arithmetic on strings alone: nothing here asks the file system, so the paths need not
 * exist.
 */
#include "cli/paths.h"

namespace vormex::cli {

std::size_t nameStart(const std::string& path, const PathRules& rules) {
    return static_cast<std::size_t>(lastComponent(path.c_str(), rules) - path.c_str());
}

std::string joinPath(const std::string& folder, const std::string& name, const PathRules& rules) {
    if (folder.empty() || vxpaths::isSeparator(folder.back(), rules)) return folder + name;
    // A bare drive such as "C:" takes the name directly, because "C:a" is relative to that drive's
    // current folder while a separator would mean its root.
    if (rules.windowsForms && folder.size() == 2 &&
        vxpaths::hasDriveDesignator(folder.c_str(), rules)) {
        return folder + name;
    }
    return folder + rules.joinSeparator + name;
}

std::string outputPathFor(const std::string& source, const std::string& outputDir,
                          const std::string& relative, const std::string& name,
                          const PathRules& rules) {
    // The kept prefix still ends in its separator, so "dir/a" with the name "a.pp" gives
    // "dir/a.pp".
    if (outputDir.empty()) return source.substr(0, nameStart(source, rules)) + name;
    const std::string folder = relative.empty() ? outputDir : joinPath(outputDir, relative, rules);
    return joinPath(folder, name, rules);
}

}  // namespace vormex::cli

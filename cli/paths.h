// Output names: the folder and the last component of a path split by the
// path rules (files/paths.h), and an output's path from its
// source's.
#ifndef VORMEX_CLI_PATHS_H
#define VORMEX_CLI_PATHS_H

#include <string>

#include "files/paths.h"

namespace vormex::cli {

// Where the last component of `path` begins: after its last separator, or
// with Windows forms after a leading drive designator.
std::size_t nameStart(const std::string& path, const PathRules& rules = kHostPathRules);

// The output path named `name` for `source`: in `outputDir` when that is
// not empty, under its folder `relative` (the source's folder below a
// folder that -r walked; empty for none), beside the source otherwise.
std::string outputPathFor(const std::string& source, const std::string& outputDir,
                          const std::string& relative, const std::string& name,
                          const PathRules& rules = kHostPathRules);

// `folder` and `name` joined by the rules' separator unless `folder` is
// empty or already ends in a separator.
std::string joinPath(const std::string& folder, const std::string& name,
                     const PathRules& rules = kHostPathRules);

}  // namespace vormex::cli

#endif

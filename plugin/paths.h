// The plugin's uses of the path rules (files/paths.h): the entry name taken
// from an archive's path and the destination that an extraction writes to.
// Every output goes into a field of a given capacity, terminator included,
// and nothing is written past it.
#ifndef VORMEX_PLUGIN_PATHS_H
#define VORMEX_PLUGIN_PATHS_H

#include <cstddef>

#include "files/paths.h"

// Writes the entry name for the archive at `path` into `out` (capacity
// characters, terminator included; at least 2): the rules' prefix and the
// last component without its last extension, cut to fit the field.
template <typename Char>
void makeEntryName(const Char* path, Char* out, std::size_t capacity, const PathRules& rules) {
    const Char* component = lastComponent(path, rules);
    const Char* extension = nullptr;
    for (const Char* p = component; *p != Char(0); ++p) {
        if (*p == Char('.')) extension = p;
    }
    if (rules.leadingStopIsName && extension == component) extension = nullptr;
    std::size_t nameLength = extension != nullptr ? static_cast<std::size_t>(extension - component)
                                                  : vxpaths::length(component);
    std::size_t used = 0;
    if (rules.entryPrefix != '\0') out[used++] = Char(rules.entryPrefix);
    if (nameLength > capacity - 1 - used) nameLength = capacity - 1 - used;
    for (std::size_t i = 0; i < nameLength; ++i) out[used++] = component[i];
    out[used] = Char(0);
}

// Builds the path that an extraction writes to in `out` (capacity
// characters, terminator included). A DestName that names its own root, or
// any DestName when DestPath is null or empty, is used as given. Any other
// DestName is joined under DestPath: its leading separators and, with
// Windows forms, its drive designators ("C:x" gives "x") are dropped, and the
// rules' separator is put between unless DestPath ends in one. False when DestName
// is null or the result does not fit; `out` then holds no usable path.
template <typename Char>
bool makeDestination(const Char* destPath, const Char* destName, Char* out, std::size_t capacity,
                     const PathRules& rules) {
    if (destName == nullptr || capacity == 0) return false;
    std::size_t used = 0;
    const auto append = [&](const Char* text) {
        for (; *text != Char(0); ++text) {
            if (used + 1 >= capacity) {
                out[used] = Char(0);
                return false;
            }
            out[used++] = *text;
        }
        return true;
    };
    out[0] = Char(0);
    const Char* name = destName;
    if (destPath != nullptr && destPath[0] != Char(0) && !namesItsOwnRoot(destName, rules)) {
        for (;;) {
            if (vxpaths::hasDriveDesignator(name, rules)) {
                name += 2;
            } else if (vxpaths::isSeparator(*name, rules)) {
                ++name;
            } else {
                break;
            }
        }
        if (!append(destPath)) return false;
        if (!vxpaths::isSeparator(out[used - 1], rules)) {
            const Char separator[2] = {Char(rules.joinSeparator), Char(0)};
            if (!append(separator)) return false;
        }
    }
    if (!append(name)) return false;
    out[used] = Char(0);
    return true;
}

#endif

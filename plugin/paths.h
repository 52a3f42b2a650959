// Path rules of the plugin: the entry name taken from an archive's path and
// the destination that an extraction writes to.
//
// A platform's rules are a plain record, so that both rule sets can be
// exercised on any build; kHostPathRules is the one that the module uses.
// The functions are templates over the character type and only compare
// characters with ASCII values, so narrow and wide paths take the same
// rules. Every output goes into a field of a given capacity, terminator
// included, and nothing is written past it.
#ifndef VORMEX_PLUGIN_PATHS_H
#define VORMEX_PLUGIN_PATHS_H

#include <cstddef>

struct PathRules {
    // Windows forms: '\' separates as well as '/', a path may begin with a
    // drive designator ("C:"), and two separators begin a UNC name.
    bool windowsForms;
    // Put between a destination folder and a name that does not end it.
    char joinSeparator;
    // Written before every entry name; '\0' for none.
    char entryPrefix;
    // A full stop that begins the last component (a hidden file) starts no
    // extension.
    bool leadingStopIsName;
};

// The host names the entry from the archive's root, hence the backslash.
inline constexpr PathRules kWindowsPathRules = {true, '\\', '\\', false};
// Only '/' separates and a backslash is an ordinary character; a prefix
// would become part of the extracted file's name.
inline constexpr PathRules kLinuxPathRules = {false, '/', '\0', true};

#ifdef _WIN32
inline constexpr const PathRules& kHostPathRules = kWindowsPathRules;
#else
inline constexpr const PathRules& kHostPathRules = kLinuxPathRules;
#endif

namespace vxpaths {

template <typename Char>
bool isSeparator(Char c, const PathRules& rules) {
    return c == Char('/') || (rules.windowsForms && c == Char('\\'));
}

template <typename Char>
bool isAsciiLetter(Char c) {
    return (c >= Char('A') && c <= Char('Z')) || (c >= Char('a') && c <= Char('z'));
}

// A drive designator, "C:", at the start of the path (Windows forms only).
template <typename Char>
bool hasDriveDesignator(const Char* path, const PathRules& rules) {
    return rules.windowsForms && isAsciiLetter(path[0]) && path[1] == Char(':');
}

template <typename Char>
std::size_t length(const Char* text) {
    std::size_t n = 0;
    while (text[n] != Char(0)) ++n;
    return n;
}

}  // namespace vxpaths

// True when `path` names its own root in full, so that it needs no folder:
// with Windows forms a drive, a colon and a separator ("C:\x", "C:/x") or a
// UNC name (two separators, "\\server\share"); otherwise a path from '/'.
// "\x" (the current drive's root) and "C:x" (the drive's current folder)
// depend on the process's state and are not complete.
template <typename Char>
bool namesItsOwnRoot(const Char* path, const PathRules& rules) {
    using vxpaths::isSeparator;
    if (!rules.windowsForms) return path[0] == Char('/');
    if (vxpaths::hasDriveDesignator(path, rules)) return isSeparator(path[2], rules);
    return isSeparator(path[0], rules) && isSeparator(path[1], rules);
}

// The last component of `path`: what follows its last separator, or with
// Windows forms its drive designator when no separator follows that.
template <typename Char>
const Char* lastComponent(const Char* path, const PathRules& rules) {
    const Char* component = vxpaths::hasDriveDesignator(path, rules) ? path + 2 : path;
    for (const Char* p = component; *p != Char(0); ++p) {
        if (vxpaths::isSeparator(*p, rules)) component = p + 1;
    }
    return component;
}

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

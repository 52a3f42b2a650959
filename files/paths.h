// Path rules: which characters separate, where a drive designator stands,
// what the last component of a path is. The file layer (files/output.h), the
// command-line core and the plugin all split paths by them.
//
// A platform's rules are a plain record, so that both rule sets can be
// exercised on any build; kHostPathRules is the one that this build uses.
// The functions are templates over the character type and only compare
// characters with ASCII values, so narrow and wide paths take the same
// rules.
#ifndef VORMEX_FILES_PATHS_H
#define VORMEX_FILES_PATHS_H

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

// An ASCII capital as its small letter, any other character as it is: how
// Windows names compare without regard to case here, and what the names of
// settings and suffixes do.
template <typename Char>
Char lowerAscii(Char c) {
    return c >= Char('A') && c <= Char('Z') ? Char(c - Char('A') + Char('a')) : c;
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

#endif

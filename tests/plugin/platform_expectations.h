// The expectations that differ between the Windows module and the Linux
// build; every other expectation of the plugin tests holds on both.
#ifndef VORMEX_TESTS_PLUGIN_PLATFORM_EXPECTATIONS_H
#define VORMEX_TESTS_PLUGIN_PLATFORM_EXPECTATIONS_H

#include <string>

#include "plugin/wcx.h"

namespace plugintest {

#ifdef _WIN32
constexpr bool kWindowsBuild = true;
#else
constexpr bool kWindowsBuild = false;
#endif

// Picks a table's expectation for the build under test.
template <typename T>
T onThisBuild(T onWindows, T onLinux) {
    return kWindowsBuild ? onWindows : onLinux;
}

// The Windows module reports its entry from the archive's root ("\intro");
// the Linux build reports the bare name ("intro").
inline std::string entryName(const std::string& bare) {
    return (kWindowsBuild ? "\\" : "") + bare;
}

// Every module has something to configure through PK_CAPS_OPTIONS (the
// About box of vormex.wcx, the packing options of the others); the 64-bit
// Windows and the Linux modules detect crunched files by content, and the
// Linux one lets Double Commander search for text inside them.
#if VORMEX_WIDE_PATHS
constexpr int kPackerCaps = 81;
#elif !defined(_WIN32)
constexpr int kPackerCaps = 209;
#else
constexpr int kPackerCaps = 17;
#endif

}  // namespace plugintest

#endif

// The packing options and where they are kept (see options.h); the host's
// PackSetDefaultParams. ConfigurePacker shows them: plugin/options_dialog.cpp
// in vormex.wcx64, plugin/options_form.cpp in the Linux module.
#include "plugin/options.h"

#include <cstring>
#include <mutex>

#include "files/paths.h"
#include "plugin/ini_file.h"
#include "plugin/wcx.h"

namespace vormex {

namespace {

// The only state of the options between calls, as the host's interface
// wants: the INI file it named, and the choice of a session without one.
// Packings in several threads and the dialog read and write them under one
// lock.
std::mutex optionsLock;
char iniPath[WCX_MAX_PATH];
PackOptions sessionOptions = kDefaultPackOptions;

bool sameAscii(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const char x = vxpaths::lowerAscii(*a);
        const char y = vxpaths::lowerAscii(*b);
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

// Longer than any value that is read as an option, so that a longer one is
// cut and refused rather than taken by its start.
constexpr std::size_t kValueCapacity = 32;

}  // namespace

std::size_t tableChoiceNamed(const char* text) {
    std::size_t row = 0;
    while (row < kTableChoiceCount && !sameAscii(kTableChoices[row].name, text)) ++row;
    return row;
}

std::size_t tableChoiceOf(uint32_t efficiency) {
    std::size_t row = 0;
    while (row < kTableChoiceCount && kTableChoices[row].efficiency != efficiency) ++row;
    return row;
}

uint32_t levelNamed(const char* text) {
    if (text[0] < '0' + PP_LEVEL_MIN || text[0] > '0' + PP_LEVEL_MAX || text[1] != '\0') return 0;
    return static_cast<uint32_t>(text[0] - '0');
}

PackOptions readPackOptions(const char* path) {
    PackOptions options = kDefaultPackOptions;
    char value[kValueCapacity];
    if (ini::readValue(path, kOptionsSection, kEfficiencyKey, value, sizeof value)) {
        const std::size_t row = tableChoiceNamed(value);
        if (row < kTableChoiceCount) options.efficiency = kTableChoices[row].efficiency;
    }
    if (ini::readValue(path, kOptionsSection, kLevelKey, value, sizeof value)) {
        if (const uint32_t level = levelNamed(value); level != 0) options.level = level;
    }
    return options;
}

bool writePackOptions(const char* path, PackOptions options) {
    const std::size_t row = tableChoiceOf(options.efficiency);
    if (row == kTableChoiceCount || options.level < PP_LEVEL_MIN || options.level > PP_LEVEL_MAX) {
        return false;
    }
    const char level[2] = {static_cast<char>('0' + options.level), '\0'};
    const ini::Entry entries[] = {{kEfficiencyKey, kTableChoices[row].name}, {kLevelKey, level}};
    return ini::writeValues(path, kOptionsSection, entries, std::size(entries));
}

PackOptions packingOptions() {
    const std::lock_guard<std::mutex> held(optionsLock);
    if (iniPath[0] != '\0') sessionOptions = readPackOptions(iniPath);
    return sessionOptions;
}

bool choosePackOptions(PackOptions options) {
    const std::lock_guard<std::mutex> held(optionsLock);
    if (iniPath[0] != '\0' && !writePackOptions(iniPath, options)) return false;
    sessionOptions = options;
    return true;
}

}  // namespace vormex

void VORMEX_API PackSetDefaultParams(PackDefaultParamStruct* dps) {
    if (dps == nullptr || dps->size < static_cast<int>(sizeof(PackDefaultParamStruct))) return;
    const void* end = std::memchr(dps->DefaultIniName, '\0', sizeof dps->DefaultIniName);
    if (end == nullptr) return;
    {
        const std::lock_guard<std::mutex> held(vormex::optionsLock);
        std::memcpy(vormex::iniPath, dps->DefaultIniName, sizeof vormex::iniPath);
    }
    vormex::packingOptions();
}

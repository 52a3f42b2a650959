// The packing options: the offset-width table and the level that PackFiles
// crunches with, kept between sessions in the INI file that the host names
// through PackSetDefaultParams, in a section of the plugin's own:
//
//     [vormex]
//     efficiency=same
//     level=9
//
// efficiency is a name of kTableChoices, level 1 to 9; a key that is missing
// or holds anything else is ignored, and the default (same at level 9)
// takes its place. Built where the module packs (VORMEX_PACKING).
#ifndef VORMEX_PLUGIN_OPTIONS_H
#define VORMEX_PLUGIN_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "decrunch/format.h"
#include "vormex/crunch.h"

namespace vormex {

// One choice of table, as the INI file names it and as the dialog shows it.
struct TableChoice {
    const char* name;
    const char* label;
    uint32_t efficiency;  // what ppCrunchBuffer takes, or kEfficiencySameAsReplaced
};

// The plugin's own choice, beside the cruncher's efficiencies: packing over
// a crunched file crunches with that file's offset widths (bytes 4 to 7), so
// that a decoder built for its table still reads it; packing a new archive,
// or over a file whose widths are no table, crunches with
// kSameWithoutATable. packing.cpp resolves it before the cruncher sees an
// efficiency; the cruncher would refuse this value (PPERR_ARGUMENT).
inline constexpr uint32_t kEfficiencySameAsReplaced = 0xFFFFFFFFu;
static_assert(kEfficiencySameAsReplaced > PP_EFFICIENCY_AUTO);
inline constexpr uint32_t kSameWithoutATable = PP_EFFICIENCY_BEST;

// The choices in the order the dialog lists them; the dialog, the INI file
// and packing all take them from here. The first rows are
// decrunch/format.h's kEfficiencies, under their names and values ("auto"
// is the table that the cruncher chooses for each file); the last, the
// plugin's own and the default, keeps the table of the file that packing
// replaces.
inline constexpr TableChoice kTableChoices[] = {
    {format::kEfficiencies[0].name, "Fast (9 9 9 9)", format::kEfficiencies[0].value},
    {format::kEfficiencies[1].name, "Mediocre (9 10 10 10)", format::kEfficiencies[1].value},
    {format::kEfficiencies[2].name, "Good (9 10 11 11)", format::kEfficiencies[2].value},
    {format::kEfficiencies[3].name, "Very good (9 10 12 12)", format::kEfficiencies[3].value},
    {format::kEfficiencies[4].name, "Best (9 10 12 13)", format::kEfficiencies[4].value},
    {format::kEfficiencies[5].name, "Smallest for each file", format::kEfficiencies[5].value},
    {"same", "Same as the file being replaced", kEfficiencySameAsReplaced},
};
inline constexpr std::size_t kTableChoiceCount = std::size(kTableChoices);

// True when `label` ends with the widths of `table` in brackets, "(9 10 12 13)".
inline constexpr bool labelShowsTable(const char* label, const format::WidthTable& table) {
    char shown[4 * 3 + 2] = {};
    std::size_t n = 0;
    shown[n++] = '(';
    for (std::size_t k = 0; k < format::kWidthCount; ++k) {
        if (k > 0) shown[n++] = ' ';
        const unsigned w = table.widths[k];
        if (w >= 10) shown[n++] = static_cast<char>('0' + w / 10);
        shown[n++] = static_cast<char>('0' + w % 10);
    }
    shown[n++] = ')';
    std::size_t length = 0;
    while (label[length] != '\0') ++length;
    if (length < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (label[length - n + i] != shown[i]) return false;
    }
    return true;
}

// Every row of kEfficiencies in its place, and each standard table's label
// showing its widths.
inline constexpr bool choicesFollowTheFormat() {
    for (std::size_t i = 0; i < format::kEfficiencyCount; ++i) {
        if (kTableChoices[i].efficiency != format::kEfficiencies[i].value) return false;
        if (i < format::kStandardTableCount &&
            !labelShowsTable(kTableChoices[i].label, format::kEfficiencies[i].table))
            return false;
    }
    return kTableChoiceCount == format::kEfficiencyCount + 1;
}
static_assert(choicesFollowTheFormat());

struct PackOptions {
    uint32_t efficiency;
    uint32_t level;  // PP_LEVEL_MIN to PP_LEVEL_MAX
};

inline constexpr PackOptions kDefaultPackOptions = {kEfficiencySameAsReplaced, PP_LEVEL_MAX};

// The plugin's section in the host's INI file and its keys.
inline constexpr char kOptionsSection[] = "vormex";
inline constexpr char kEfficiencyKey[] = "efficiency";
inline constexpr char kLevelKey[] = "level";

// The row of kTableChoices whose name is `text` (ASCII case aside), or
// kTableChoiceCount.
std::size_t tableChoiceNamed(const char* text);

// The row of kTableChoices that crunches with `efficiency`, or
// kTableChoiceCount.
std::size_t tableChoiceOf(uint32_t efficiency);

// The level that `text` names: one digit from 1 to 9, else 0.
uint32_t levelNamed(const char* text);

// The options in the INI file at `path`, each key that is missing or wrong
// taking its value from kDefaultPackOptions.
PackOptions readPackOptions(const char* path);

// Sets both keys in the file's section, every other line kept; false when
// the file cannot be written.
bool writePackOptions(const char* path, PackOptions options);

// What the module remembers: the INI file that the host named (empty until
// PackSetDefaultParams) and the options of this session, which are the
// file's when there is one.

// The options that packing uses now: read from the host's INI file when it
// named one, else those chosen in this session (at first the default).
PackOptions packingOptions();

// Makes `options` the choice: written to the host's INI file when it named
// one, else kept for this session. False when the file cannot be written;
// the choice is then the one before.
bool choosePackOptions(PackOptions options);

}  // namespace vormex

#endif

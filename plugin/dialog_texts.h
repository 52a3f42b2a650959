// The texts that the packing options' dialogs show, the same in vormex.wcx64
// (plugin/options_dialog.cpp) and in the Linux module's dialog in Double
// Commander (plugin/options_form.cpp). The lists' table rows come from
// kTableChoices (plugin/options.h).
//
// The resource script (module/vormex.rc) cannot read C++ arrays, so its
// About lines are a copy of kAboutLines; tests/module/dialog_template_test
// compares the resource's lines with these.
#ifndef VORMEX_PLUGIN_DIALOG_TEXTS_H
#define VORMEX_PLUGIN_DIALOG_TEXTS_H

#include <iterator>

#include "vormex/crunch.h"

namespace vormex {

inline constexpr char kOptionsCaption[] = "vormex options";

// The level list's rows, PP_LEVEL_MIN first.
inline constexpr const char* kLevelLabels[] = {"1 (fastest)", "2", "3", "4",           "5",
                                               "6",           "7", "8", "9 (smallest)"};
static_assert(std::size(kLevelLabels) == PP_LEVEL_MAX - PP_LEVEL_MIN + 1);

// The About group's lines, in UTF-8 (the second begins with U+00A9, the
// copyright sign).
inline constexpr const char* kAboutLines[] = {
    "vormex Windows Commander V0.0.1",               // title
    "\xC2\xA9 2026 vormex developers",               // authorship
    "This plugin has no web site.",                  // web address
    "Built on vormex pp library",                    // library credit
    "Decruncher: vormex developers, 2026",           // decruncher credit
    "PowerPacker algorithm by its original author",  // algorithm credit
};

// Shown when OK's choice cannot be written to the host's INI file.
inline constexpr char kOptionsNotSaved[] =
    "The options could not be saved in the file manager's INI file; packing keeps the ones it "
    "had.";

}  // namespace vormex

#endif

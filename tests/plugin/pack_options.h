// Packing with chosen options, for the tests that set them (through the INI
// file or the dialog) and check what packing then wrote: the INI file named
// through PackSetDefaultParams, one file packed through the host's view, and
// the image that the library linked into the test writes for the options.
#ifndef VORMEX_TESTS_PLUGIN_PACK_OPTIONS_H
#define VORMEX_TESTS_PLUGIN_PACK_OPTIONS_H

#ifdef VORMEX_PACKING

#include <cstdint>
#include <string>
#include <vector>

#include "tests/plugin/scratch.h"

namespace plugintest {

// PackSetDefaultParams through wcx() with a whole record naming `iniPath`.
void nameIniFile(const std::string& iniPath);

// Back to the module's first state: an INI file named that does not exist
// (so the session's choice is the default), then none.
void forgetIniFile();

// A source on which every table and level of the options gives its own
// image, so that an image tells which options made it.
const std::vector<uint8_t>& optionsSource();

// Packs optionsSource() into a new file in `dir` through wcx().packFiles and
// returns the archive's bytes; empty (and a failure) when packing failed.
std::vector<uint8_t> packOptionsSource(const ScratchDir& dir);

// ppCrunchBuffer's image of `source` with the table and level.
std::vector<uint8_t> crunchedWith(const std::vector<uint8_t>& source, uint32_t efficiency,
                                  uint32_t level);

// The image is the one that the table and level give for optionsSource(),
// bytes 4 to 7 hold the table's widths, and the reference decoder gives the
// source back.
void expectPackedWith(const std::vector<uint8_t>& image, uint32_t efficiency, uint32_t level);

}  // namespace plugintest

#endif

#endif

// ppcrunch: the crunching coder on the command-line core, its own options
// (beside the shared ones of cli/args.h) and its help; -d, -t and -l take
// the core's decrunching coder.
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/program.h"
#include "cli/unpack.h"
#include "decrunch/format.h"
#include "ppcrunch/crunch.h"
#include "vormex/crunch.h"

namespace {

using namespace vormex::cli;
namespace fmt = vormex::format;
using vormex::crunchcli::Settings;

Settings& settingsOf(void* settings) {
    return *static_cast<Settings*>(settings);
}

// Takes -e by looking its name up in kEfficiencies. On an unknown name the settings stay as they
// were and error lists the names there are.
bool applyEfficiency(void* settings, const OptionRow&, const std::string& argument,
                     std::string& error) {
    const std::size_t row = fmt::efficiencyNamed(argument.c_str());
    if (row < fmt::kEfficiencyCount) {
        settingsOf(settings).efficiency = fmt::kEfficiencies[row].value;
        // Undoes an earlier -w: after -w 8,10,12,16 -e good the crunch uses good's table, and the
        // widths left in the record are not read.
        settingsOf(settings).explicitWidths = false;
        return true;
    }
    error = "unknown efficiency '" + argument + "' (";
    for (std::size_t i = 0; i < fmt::kEfficiencyCount; ++i) {
        error += fmt::kEfficiencies[i].name;
        // The separator depends on how many names are left. With six names, i = 0 to 3 add ", ", i
        // = 4 adds " or " and i = 5 closes the bracket, so the list follows the table when rows
        // are added.
        error += i + 2 < fmt::kEfficiencyCount   ? ", "
                 : i + 1 < fmt::kEfficiencyCount ? " or "
                                                 : ")";
    }
    return false;
}

// Takes -w through parseWidths, which writes straight into the settings. efficiency keeps its
// value but goes unread by the crunch while explicitWidths is set.
bool applyWidths(void* settings, const OptionRow&, const std::string& argument,
                 std::string& error) {
    Settings& s = settingsOf(settings);
    if (!vormex::crunchcli::parseWidths(argument.c_str(), s.widths)) {
        error = "bad widths '" + argument +
                "' (four widths of 1 to 16 separated by commas, such as 8,10,12,16)";
        return false;
    }
    // Set only after all four widths have passed, so a rejected argument does not turn the
    // explicit table on.
    s.explicitWidths = true;
    return true;
}

// -1 ... -9 give their own digit; --fast and --best levels 1 and 9.
bool applyLevel(void* settings, const OptionRow& row, const std::string&, std::string&) {
    // '7' - '0' gives 7. The rows without a digit have '\0' as their short name and are told apart
    // by the first letter of the long one: 'f' is --fast and anything else counts as --best, so a
    // further long-named row sharing this function would set level 9.
    settingsOf(settings).level = row.shortName != '\0' ? static_cast<unsigned>(row.shortName - '0')
                                 : row.longName[0] == 'f' ? 1
                                                          : 9;
    return true;
}

// ppcrunch's own rows; the core adds the shared ones (cli/args.h).
constexpr OptionRow kOptions[] = {
    {'e', "efficiency", true, kActOwn, applyEfficiency},
    {'w', "widths", true, kActOwn, applyWidths},
    {'1', nullptr, false, kActOwn, applyLevel},
    {'2', nullptr, false, kActOwn, applyLevel},
    {'3', nullptr, false, kActOwn, applyLevel},
    {'4', nullptr, false, kActOwn, applyLevel},
    {'5', nullptr, false, kActOwn, applyLevel},
    {'6', nullptr, false, kActOwn, applyLevel},
    {'7', nullptr, false, kActOwn, applyLevel},
    {'8', nullptr, false, kActOwn, applyLevel},
    {'9', nullptr, false, kActOwn, applyLevel},
    {'\0', "fast", false, kActOwn, applyLevel},
    {'\0', "best", false, kActOwn, applyLevel},
};

// A level's working memory at the default table on one thread, as
// ppCrunchMemoryWidths states it: "F MiB + B bytes".
std::string memoryAt(uint32_t level) {
    const unsigned char* widths = fmt::kStandardTables[PP_EFFICIENCY_BEST].widths;
    // The estimate for an empty source is the fixed part; the growth from there to the largest
    // source, spread over its bytes, is the cost per byte. If empty is 2097152 and largest is 4.5
    // * kMaxDecrunchedSize more, the text is "2 MiB + 4.5 bytes".
    const double empty = ppCrunchMemoryWidths(0, widths, level, 1);
    const double largest = ppCrunchMemoryWidths(fmt::kMaxDecrunchedSize, widths, level, 1);
    char text[64];
    std::snprintf(text, sizeof text, "%.0f MiB + %.1f bytes", empty / (1 << 20),
                  (largest - empty) / fmt::kMaxDecrunchedSize);
    return text;
}

// Built at run time because three of its figures come from memoryAt. Levels 1, 2 and 9 stand for
// the groups -1, -2 to -7 and -8 to -9, so a change in how the library's memory depends on the
// level has to be matched in these lines. Each memoryAt result is a std::string, which is what
// lets + join the literals around it. The text holds a bare % sign, so it has to be printed as
// data and not as a printf format.
std::string help() {
    return "Usage: ppcrunch [OPTION]... [FILE]...\n"
           "Crunch files into PowerPacker (PP20) files. Each FILE is crunched beside\n"
           "itself into FILE.pp; the source is kept. With no FILE, or when FILE is -,\n"
           "read standard input and write standard output.\n"
           "\n"
           "  -c, --stdout           write to standard output; one FILE only, as a\n"
           "                         crunched file holds one\n"
           "  -d, --decrunch         decrunch instead, exactly as ppunpack does;\n"
           "      --decompress       is the same\n"
           "  -e, --efficiency=NAME  offset widths: fast, mediocre, good, very-good or best\n"
           "                         (the default), the five tables of the files in the\n"
           "                         wild, or auto: the widths that give this file the\n"
           "                         smallest image (a search, a few crunches' time)\n"
           "  -w, --widths=W0,W1,W2,W3  these offset widths, each 1 to 16\n"
           "  -1 ... -9              effort: -1 the fastest, -9 (the default) the smallest\n"
           "                         file the widths allow; working memory at best about\n"
           "                         " +
           memoryAt(1) +
           " a source byte at -1,\n"
           "                         " +
           memoryAt(2) +
           " a source byte at -2 to -7 and\n"
           "                         " +
           memoryAt(9) +
           " a source byte at -8 and -9;\n"
           "                         -8 is -9 on one thread\n"
           "      --fast, --best     -1 and -9\n"
           "  -t, --test             decrunch crunched files in memory; report damaged ones\n"
           "  -l, --list             list crunched files: sizes, ratio, widths, skip count\n"
           "  -o, --output-dir=DIR   write the outputs into DIR (-r: in the tree's layout)\n"
           "  -r, --recursive        walk folders, taking the files not yet crunched\n"
           "  -S, --suffix=.SUF      name outputs FILE.SUF instead of FILE.pp\n"
           "  -f, --force            replace existing outputs, crunch crunched files again,\n"
           "                         follow a symbolic link named, write to a terminal\n"
           "  -T, --threads=N        use at most N threads, crunching files side by side\n"
           "                         and, at -9, one large file on those left over (0 or\n"
           "                         none: one per processor; never more files at once\n"
           "                         than the processors, the open-file limit and the\n"
           "                         memory allow); -j, --jobs=N is the same\n"
           "  -M, --memlimit=SIZE    crunch at once only what fits in SIZE bytes (KiB, MiB,\n"
           "                         GiB, or a share such as 50%); by default what the\n"
           "                         system, the cgroup and the address space have free\n"
           "  -q, --quiet            do not report files passed over (the status still\n"
           "                         says 2); no heading for -l\n"
           "  -v, --verbose          progress on a terminal, then sizes, ratio and widths\n"
           "  -k, --keep             accepted as in gzip and xz; the source is always kept\n"
           "  -h, --help             show this help and exit\n"
           "  -V, --version          show the version and exit\n"
           "      --                 end of options\n"
           "\n"
           "Files in the wild use the five tables, and a program on the old machine\n"
           "whose decoder was built for those alone may not read another: -e auto and\n"
           "-w write files that vormex and every decoder that takes the widths from the\n"
           "file read. -v shows the table and, for one not standard, the size at best.\n"
           "\n"
           "FIFOs and devices are read under -c, -t and -l only. PP20 stores no raw\n"
           "blocks: incompressible data grows by about 8%.\n"
           "Messages and outputs come in the order of the files, whatever -T.\n"
           "Exit status: 0 when every file succeeded, 2 when a file was passed over\n"
           "(already crunched, a folder, a link), 1 when any failed or the command line\n"
           "was wrong.\n";
}

// -t and -l need a crunched file as their source, so they take the decrunching coder even without
// -d. For the other modes the decompress flag decides. The settings are left unnamed because the
// choice does not depend on them.
const Coder& coderFor(const Options& options, const void*) {
    if (options.decompress || options.mode == Mode::kTest || options.mode == Mode::kList) {
        return decrunchCoder();
    }
    return vormex::crunchcli::crunchCoder();
}

// The row count is computed from the array, so a row added to kOptions is picked up here without a
// second edit.
constexpr Program kProgram = {
    "ppcrunch", {kOptions, sizeof kOptions / sizeof kOptions[0]}, help, coderFor};

}  // namespace

#ifdef _WIN32
// Windows passes the arguments as UTF-16 here, so file names outside the process's code page
// arrive intact.
int wmain(int argc, wchar_t** argv) {
    // Holds the defaults until option rows change them. It lives in this frame and so stays valid
    // for the whole of runProgram.
    Settings settings;
    return runProgram(kProgram, &settings, wideCommandLine(argc, argv));
}
#else
int main(int argc, char** argv) {
    Settings settings;
    // The address travels as a void*, so it has to be that of a Settings: settingsOf here and in
    // crunch.cpp cast it back unchecked.
    return runProgram(kProgram, &settings, commandLine(argc, argv));
}
#endif

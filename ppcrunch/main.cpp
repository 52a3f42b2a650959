// ppcrunch: the crunching coder on the command-line core, its option table
// and its help; -d, -t and -l take ppunpack's coder.
#include "cli/program.h"
#include "ppcrunch/coder.h"
#include "ppunpack/coder.h"

namespace {

using namespace vormex::cli;

constexpr OptionSpec kOptions[] = {
    {'c', "stdout", false, kActStdout},
    {'d', "decrunch", false, kActDecrunch},
    {'e', "efficiency", true, kActEfficiency},
    {'t', "test", false, kActTest},
    {'l', "list", false, kActList},
    {'o', "output-dir", true, kActOutputDir},
    {'r', "recursive", false, kActRecursive},
    {'f', "force", false, kActForce},
    {'j', "jobs", true, kActJobs},
    {'q', "quiet", false, kActQuiet},
    {'v', "verbose", false, kActVerbose},
    {'h', "help", false, kActHelp},
    {'V', "version", false, kActVersion},
    // gzip's and xz's names: the source is always kept.
    {'k', "keep", false, kActNothing},
    {'1', nullptr, false, kActLevel},
    {'2', nullptr, false, kActLevel},
    {'3', nullptr, false, kActLevel},
    {'4', nullptr, false, kActLevel},
    {'5', nullptr, false, kActLevel},
    {'6', nullptr, false, kActLevel},
    {'7', nullptr, false, kActLevel},
    {'8', nullptr, false, kActLevel},
    {'9', nullptr, false, kActLevel},
};

std::string help() {
    return "Usage: ppcrunch [OPTION]... [FILE]...\n"
           "Crunch files into PowerPacker (PP20) files. Each FILE is crunched beside\n"
           "itself into FILE.pp; the source is kept. With no FILE, or when FILE is -,\n"
           "read standard input and write standard output.\n"
           "\n"
           "  -c, --stdout           write to standard output\n"
           "  -d, --decrunch         decrunch instead, exactly as ppunpack does\n"
           "  -e, --efficiency=NAME  offset widths: fast, mediocre, good, very-good or best\n"
           "                         (the default)\n"
           "  -1 ... -9              effort: -1 the fastest, -9 (the default) the smallest\n"
           "                         file the widths allow\n"
           "  -t, --test             decrunch crunched files in memory; report damaged ones\n"
           "  -l, --list             list crunched files: sizes, ratio, widths, skip count\n"
           "  -o, --output-dir=DIR   write the outputs into DIR\n"
           "  -r, --recursive        walk folders, taking the files not yet crunched\n"
           "  -f, --force            replace existing outputs, crunch crunched files again,\n"
           "                         follow a symbolic link named, write to a terminal\n"
           "  -j, --jobs=N           N files at a time (0 or none: one per processor)\n"
           "  -q, --quiet            report only failures\n"
           "  -v, --verbose          sizes, ratio and widths of each file\n"
           "  -k, --keep             accepted as in gzip and xz; changes nothing\n"
           "  -h, --help             show this help and exit\n"
           "  -V, --version          show the version and exit\n"
           "      --                 end of options\n"
           "\n"
           "Messages and outputs come in the order of the files, whatever -j.\n"
           "Exit status: 0 when every file succeeded, 1 when any failed or the command\n"
           "line was wrong.\n";
}

const Coder& coderFor(const Options& options) {
    if (options.decrunch || options.mode == Mode::kTest || options.mode == Mode::kList) {
        return vormex::unpack::coder();
    }
    return vormex::crunchcli::coder();
}

constexpr Program kProgram = {
    "ppcrunch", {kOptions, sizeof kOptions / sizeof kOptions[0]}, help, coderFor};

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    return runProgram(kProgram, wideCommandLine(argc, argv));
}
#else
int main(int argc, char** argv) {
    return runProgram(kProgram, commandLine(argc, argv));
}
#endif

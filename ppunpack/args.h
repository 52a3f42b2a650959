// The command line: options and operands, parsed into one plain record.
#ifndef VORMEX_PPUNPACK_ARGS_H
#define VORMEX_PPUNPACK_ARGS_H

#include <string>
#include <vector>

enum class Mode {
    kDecrunch,  // each file beside itself, or under -o
    kStdout,    // -c: to standard output
    kTest,      // -t: decode in memory, write nothing
    kList,      // -l: sizes, widths and skip count from the header and trailer
};

struct Options {
    Mode mode = Mode::kDecrunch;
    bool force = false;
    bool recursive = false;
    int verbosity = 1;  // 0 with -q, 2 with -v
    unsigned jobs = 0;  // 0: one per processor
    std::string outputDir;
    std::vector<std::string> files;  // "-" is standard input
};

enum ArgsResult {
    kArgsRun,      // go on with `options`
    kArgsHelp,     // -h: print the help and succeed
    kArgsVersion,  // -V: print the version and succeed
    kArgsBad,      // `error` says what is wrong with the command line
};

int parseArgs(int argc, char** argv, Options& options, std::string& error);

#endif

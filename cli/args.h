// The command line of both programs: the options they share, parsed into one
// plain record, from each program's own table of option names.
#ifndef VORMEX_CLI_ARGS_H
#define VORMEX_CLI_ARGS_H

#include <cstddef>
#include <string>
#include <vector>

namespace vormex::cli {

enum class Mode {
    kWrite,   // each file beside itself, or under -o
    kStdout,  // -c: to standard output
    kTest,    // -t: decrunch in memory, write nothing
    kList,    // -l: sizes, widths and skip count from the header and trailer
};

struct Options {
    Mode mode = Mode::kWrite;
    bool force = false;
    bool recursive = false;
    bool decrunch = false;  // ppcrunch -d
    int verbosity = 1;      // 0 with -q, 2 with -v
    unsigned jobs = 0;      // 0: one per processor
    unsigned efficiency = 4;
    unsigned level = 9;
    std::string outputDir;
    std::vector<std::string> files;  // "-" is standard input
};

// What an option does; each program's table maps its names to these.
enum Action {
    kActStdout,
    kActTest,
    kActList,
    kActOutputDir,
    kActRecursive,
    kActForce,
    kActJobs,
    kActQuiet,
    kActVerbose,
    kActHelp,
    kActVersion,
    kActNothing,     // accepted for the habits of gzip and xz, changes nothing
    kActDecrunch,    // ppcrunch -d
    kActEfficiency,  // ppcrunch -e NAME
    kActLevel,       // ppcrunch -1 .. -9: the level is the option's own digit
};

struct OptionSpec {
    char shortName;        // '\0' for none
    const char* longName;  // null for none
    bool takesArgument;
    Action action;
};

struct OptionTable {
    const OptionSpec* specs;
    std::size_t count;
};

enum ArgsResult {
    kArgsRun,      // go on with `options`
    kArgsHelp,     // -h: print the help and succeed
    kArgsVersion,  // -V: print the version and succeed
    kArgsBad,      // `error` says what is wrong with the command line
};

// Parses in the manner of getopt_long: short options may be grouped (-cf),
// a short option's argument may follow at once or as the next word (-j4,
// -j 4); a long option may be shortened to any unique prefix (--stdo), and
// takes its argument after '=' or as the next word. "--" ends the options; a
// lone "-" is an operand, standard input.
int parseArgs(const OptionTable& table, const std::vector<std::string>& args, Options& options,
              std::string& error);

}  // namespace vormex::cli

#endif

// The command line of both programs, parsed by the C library's getopt_long:
// the options that both take are one table here (kSharedOptions), each
// program adds a table of its own, and what they set lands in one plain
// record; an option that only one program has is applied by that program to
// a record of its own.
#ifndef VORMEX_CLI_ARGS_H
#define VORMEX_CLI_ARGS_H

#include <cstddef>
#include <cstdint>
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
    int verbosity = 1;     // 0 with -q, 2 with -v
    unsigned threads = 0;  // -T, -j: 0 is one per processor
    // -M: the memory the workers may take at once, in bytes, or as a share
    // of the machine's memory in percent; 0 for neither (what is available).
    std::uint64_t memoryLimit = 0;
    unsigned memoryPercent = 0;
    bool decompress = false;  // -d: ppcrunch decrunches; ppunpack always does
    std::string suffix;       // -S; empty for the coder's own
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
    kActThreads,
    kActMemoryLimit,
    kActSuffix,
    kActQuiet,
    kActVerbose,
    kActHelp,
    kActVersion,
    kActDecompress,
    kActNothing,  // accepted for the habits of gzip and xz, changes nothing
    kActOwn,      // the program's own option: `apply` of its row
};

struct OptionRow {
    char shortName;        // '\0' for none
    const char* longName;  // null for none
    bool takesArgument;
    Action action;
    // kActOwn: applies the option (`row` itself, its argument) to the
    // program's settings; false with `error` set when the argument is wrong.
    bool (*apply)(void* settings, const OptionRow& row, const std::string& argument,
                  std::string& error) = nullptr;
};

struct OptionTable {
    const OptionRow* rows;
    std::size_t count;
};

enum ArgsResult {
    kArgsRun,      // go on with `options`
    kArgsHelp,     // -h: print the help and succeed
    kArgsVersion,  // -V: print the version and succeed
    kArgsBad,      // `error` says what is wrong with the command line
};

// The rows that both programs take: -c, -d, -t, -l, -o, -r, -f, -T, -j, -M,
// -S, -q, -v, -h, -V and -k with their long names. -d is both --decompress
// (gzip's and xz's name) and --decrunch, in either program.
extern const OptionTable kSharedOptions;

// Parses `args` (`args[0]` the program's name) by getopt_long over
// kSharedOptions and then `own`, the program's rows: short options may be
// grouped (-cf), a short option's argument may follow at once or as the
// next word (-j4, -j 4); a long option may be shortened to a prefix that
// names one option (--stdo; --dec for -d, whose two names do the same), and
// takes its argument after '=' or as the next word. Options and operands
// may come in any order, and the operands keep theirs, whatever
// POSIXLY_CORRECT says; "--" ends the options; a lone "-" is an operand,
// standard input. `settings` is the program's own record, which its kActOwn
// options fill.
//
// getopt_long keeps its place in the C library's globals (optind, optarg,
// optopt): parseArgs starts them afresh and is called from one thread.
int parseArgs(const OptionTable& own, const std::vector<std::string>& args, Options& options,
              void* settings, std::string& error);

}  // namespace vormex::cli

#endif

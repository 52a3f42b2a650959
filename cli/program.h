// One command-line program on the shared core: its coder (what it does to
// one file's bytes, and what it says about them) and its option table. The
// core does the rest: the files, the jobs, the messages and the signals.
#ifndef VORMEX_CLI_PROGRAM_H
#define VORMEX_CLI_PROGRAM_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/files.h"
#include "cli/outcome.h"

namespace vormex::cli {

// What a coder tells about one file.
struct Info {
    std::uint64_t inputSize = 0;
    std::uint64_t outputSize = 0;
    unsigned char widths[4] = {};
    unsigned char skipCount = 0;
};

struct Coder {
    // The gate on the first bytes: a failure, or the longest input taken.
    Outcome (*admit)(const Options& options, const unsigned char* head, std::size_t length,
                     std::uint64_t& limit);
    int tooLarge;          // the failure for an input beyond the gate's limit
    int passOver;          // the failure for which -r passes a file over silently
    std::size_t listTail;  // -l reads the first kHeadLength bytes and this many at the end

    // The output's name for a source's last component.
    std::string (*outputName)(const std::string& component);
    // The fields of `input`, which under -l holds the head and the tail only;
    // `inputSize` is the whole input's length.
    Outcome (*inspect)(const Options& options, const Buffer& input, std::uint64_t inputSize,
                       Info& info);
    // Codes an inspected input.
    Outcome (*code)(const Options& options, const Buffer& input, Info& info, Buffer& output);

    // Standard input that is a terminal: refused with this reason, or read
    // when it is null.
    const char* terminalInput;
    // Standard output that is a terminal is refused with this reason, unless
    // -c is given (`forceWritesTerminal` false) or -f (true).
    const char* terminalOutput;
    bool forceWritesTerminal;
    const char* folderReason;  // a folder named without -r

    // -v: what became of a file written to `output` (empty: standard output).
    std::string (*note)(const char* program, const std::string& name, const Info& info,
                        const std::string& output);
    // -l: the heading, one line per file, the totals of several.
    std::string (*listHeading)();
    std::string (*listLine)(const std::string& name, const Info& info);
    std::string (*listTotals)(const Info& totals, unsigned files);
};

struct Program {
    const char* name;
    OptionTable options;
    std::string (*help)();
    // The coder for the options parsed, e.g. ppcrunch -d takes ppunpack's.
    const Coder& (*coderFor)(const Options& options);
};

// Runs the program over its command line (`args[0]` the program's own name);
// the exit status.
int runProgram(const Program& program, const std::vector<std::string>& args);

// The command line in UTF-8: as the system gives it, or on Windows from the
// wide command line of wmain.
std::vector<std::string> commandLine(int argc, char** argv);
#ifdef _WIN32
std::vector<std::string> wideCommandLine(int argc, wchar_t** argv);
#endif

}  // namespace vormex::cli

#endif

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
    // The image at a standard table to compare with, when the coder made one
    // (ppcrunch -v with a table that is not standard); 0 for none.
    std::uint64_t standardSize = 0;
};

// What a coder works with on one file.
struct Work {
    const Options& options;
    const void* settings;  // the program's own record, which its kActOwn options fill
    unsigned threads;      // the threads this file may take, at least 1
    // Told how many input bytes are done while the file is coded; null
    // when nobody listens. False from it stops the coding (interrupted).
    bool (*progress)(void* context, std::uint64_t done);
    void* progressContext;
};

struct Coder {
    // The gate on the first bytes: a failure, or the longest input taken.
    Outcome (*admit)(const Work& work, const unsigned char* head, std::size_t length,
                     std::uint64_t& limit);
    int tooLarge;  // the failure for an input beyond the gate's limit
    int passOver;  // the failure for which -r passes a file over silently

    // The output's name for a source's last component.
    std::string (*outputName)(const Work& work, const std::string& component);
    // The fields of `input`, which under -l holds the head and the tail only;
    // `inputSize` is the whole input's length.
    Outcome (*inspect)(const Work& work, const Buffer& input, std::uint64_t inputSize, Info& info);
    // Codes an inspected input.
    Outcome (*code)(const Work& work, const Buffer& input, Info& info, Buffer& output);
    // The most bytes that coding an inspected input takes besides the input:
    // the workers code at once only what fits in the memory available.
    std::uint64_t (*workingMemory)(const Work& work, const Info& info);

    // Standard input that is a terminal: refused with this reason, or read
    // when it is null.
    const char* terminalInput;
    // Standard output that is a terminal is refused with this reason, unless
    // -c is given (`forceWritesTerminal` false) or -f (true).
    const char* terminalOutput;
    bool forceWritesTerminal;
    const char* folderReason;  // a folder named without -r
    // More than one file for standard output is refused with this reason
    // before anything is read; null when outputs may follow one another.
    const char* oneStreamOutput;

    // -v: what became of a file written to `output` (empty: standard
    // output), the reason part of the file's line.
    std::string (*note)(const Info& info, const std::string& output);
};

struct Program {
    const char* name;
    OptionTable options;
    std::string (*help)();
    // The coder for the options parsed and the program's own settings, e.g.
    // ppcrunch -d takes the decrunching coder.
    const Coder& (*coderFor)(const Options& options, const void* settings);
};

// Runs the program over its command line (`args[0]` the program's own name),
// with `settings` its own record for its kActOwn options; the exit status:
// 0, 2 when a file was passed over with a warning, 1 on any error.
int runProgram(const Program& program, void* settings, const std::vector<std::string>& args);

// The command line in UTF-8: as the system gives it, or on Windows from the
// wide command line of wmain.
std::vector<std::string> commandLine(int argc, char** argv);
#ifdef _WIN32
std::vector<std::string> wideCommandLine(int argc, wchar_t** argv);
#endif

}  // namespace vormex::cli

#endif

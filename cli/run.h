// What the threads of one run share: the program and its options, the
// hand-over of results from the workers to the main thread, the outputs
// written so far, the memory budget and the console.
//
// The operands become a list of tasks (cli/tasks.h). Worker threads take
// the tasks in order and carry each through to its end (runTask, coder.cpp):
// open, read, code, write the output file. Each leaves a result record; the
// main thread prints the records strictly in the order of the tasks and
// writes standard output itself (run.cpp), so messages and bytes come out
// as with one job; with one job the main thread does the work itself. The
// workers are no more than the threads asked for (-T), the processors, the
// files and the open-file limit allow, and code at once only what fits in
// the memory budget (cli/hardware.h); a file that still finds no memory
// waits for another to finish and tries again, and fails only when it ran
// alone. A run never replaces an output that it wrote itself: the files
// written are remembered by identity and a later file that would replace
// one is refused.
#ifndef VORMEX_CLI_RUN_H
#define VORMEX_CLI_RUN_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cli/files.h"
#include "cli/hardware.h"
#include "cli/message.h"
#include "cli/program.h"
#include "cli/tasks.h"
#include "files/system.h"

namespace vormex::cli {

// What became of one task, for the main thread to print.
struct Result {
    Outcome outcome;
    std::string detail;
    std::string output;  // the output file; empty for standard output
    bool skipped = false;
    unsigned metadataNotGiven = 0;  // files::Metadata bits the output lacks
    Info info;
    Buffer data;  // for standard output, written by the main thread
};

struct Run {
    Run(const Program& p, const Options& o, const void* s)
        : program(p), coder(p.coderFor(o, s)), options(o), settings(s) {}

    const Program& program;
    const Coder& coder;
    const Options& options;
    const void* settings;
    std::string tempPrefix;  // ".PROGRAM-PID-": the start of a temporary file's name
    unsigned threadsPerFile = 1;
    bool showProgress = false;

    // The tasks' hand-over, under `lock`.
    std::mutex lock;
    std::condition_variable changed;
    std::size_t nextTask = 0;
    std::size_t printed = 0;
    std::atomic<std::size_t> printing{0};  // the task whose result the main thread waits for
    std::size_t window = 0;                // how far the workers may run ahead of the printing
    std::vector<Result> results;
    std::vector<char> ready;
    std::map<files::FileId, std::size_t> written;  // outputs of this run, by identity

    MemoryBudget memory;
    Console console;
};

// Carries task `index` through its steps on the worker of `slot` (its
// interruption slot, cli/signals.h); a failure to allocate anywhere in them
// is the file's failure.
Result runTask(Run& run, const std::vector<Task>& tasks, std::size_t index, unsigned slot);

}  // namespace vormex::cli

#endif

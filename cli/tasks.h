// The operands as tasks: one per file named, a folder under -r becoming the
// files it holds, each with its output's path and the earlier tasks that it
// must wait for.
//
// Two tasks that touch the same file, as one's output and the other's source
// or output, run in the order of the arguments: the later one waits for the
// earlier before it opens anything. Files are compared by identity, not by
// spelling: the folder's device and inode (volume and file index) with the
// name in it, so "a.pp" and "./a.pp" are one file.
#ifndef VORMEX_CLI_TASKS_H
#define VORMEX_CLI_TASKS_H

#include <cstddef>
#include <string>
#include <vector>

#include "cli/program.h"

namespace vormex::cli {

struct Task {
    std::string name;  // the path, or "(stdin)"
    bool fromStdin = false;
    bool fromWalk = false;              // files the coder does not take are passed over silently
    std::vector<std::string> relative;  // the source's folders below the folder walked
    Outcome early;                      // a failure met while gathering
    std::string output;                 // the output file; empty when there is none
    std::string outputFolder;           // the folder to check before the work: -o or the output's
    std::vector<std::size_t> waitFor;   // earlier tasks that touch the same files
};

// The tasks of `options.files`, in order, with the outputs that `coder`
// names (under -c, -t and -l none).
std::vector<Task> gatherTasks(const Options& options, const void* settings, const Coder& coder);

// Whether the task's bytes go to standard output: under -c, and from
// standard input without -t or -l.
bool writesStandardOutput(const Options& options, const Task& task);

}  // namespace vormex::cli

#endif

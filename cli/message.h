// Everything the programs say. What concerns one file takes one form,
// "PROGRAM: FILE: reason", built by fileLine alone; what concerns the run,
// "PROGRAM: reason", by programLine. The text functions return whole lines,
// which the run prints in the order of the files through its Console; -v
// on a terminal draws a file's progress on the same standard error.
#ifndef VORMEX_CLI_MESSAGE_H
#define VORMEX_CLI_MESSAGE_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "cli/outcome.h"

namespace vormex::cli {

// A run's standard error and standard output, shared by its threads.
struct Console {
    std::mutex lock;                // standard error
    std::size_t progressWidth = 0;  // the progress line shown, 0 for none
    int outputError = 0;            // the first failure to write standard output
};

// Text for the user on standard error, after clearing the progress line if
// one is shown; a failure to write it cannot be told anywhere.
void sayError(Console& console, const std::string& text);
// Text on standard output, from the main thread; the first failure is kept
// for the end of the run, and nothing more is tried after it.
void sayOutput(Console& console, const std::string& text);

// -v on a terminal: one file's progress, "PROGRAM: FILE: share, speed,
// time", redrawn about once a second while it is coded, and only while its
// file is the one whose line comes next (`printing`), so that the lines of
// files coded side by side do not mix.
struct ProgressView {
    Console* console;
    const char* program;
    const std::string* name;
    const std::atomic<std::size_t>* printing;
    std::size_t index;
    std::uint64_t total;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point shown;
    bool drawn;
};

// Draws the view for `done` of its total bytes, when it is due.
void showProgress(ProgressView& view, std::uint64_t done);

// "PROGRAM: FILE: reason" and `end`.
std::string fileLine(const char* program, const std::string& name, const std::string& reason,
                     const char* end = "\n");
// "PROGRAM: reason" and a line end.
std::string programLine(const char* program, const std::string& reason);

// The command line was wrong: the reason and a pointer to --help.
std::string usageMessage(const char* program, const std::string& reason);

// Why a file failed; `output` is the output path where one is involved, or
// empty for standard output. `detail` replaces the system's error text when
// it is not empty, and is the earlier file for kFailWrittenFrom and the
// whole reason for the terminal refusals.
std::string failureReason(const Outcome& outcome, const std::string& output,
                          const std::string& detail);

// The line of a failed file: fileLine with failureReason.
std::string failureMessage(const char* program, const std::string& name, const Outcome& outcome,
                           const std::string& output, const std::string& detail);

// Why a written output lacks some of its source's metadata: `notGiven`
// holds the files::Metadata bits that could not be given.
std::string metadataReason(unsigned notGiven, const std::string& output);

// The ratio of two sizes in five columns, whatever the sizes: "0.587",
// "12.34", "  ---" when there is nothing to divide by.
std::string ratioText(std::uint64_t numerator, std::uint64_t denominator);

}  // namespace vormex::cli

#endif

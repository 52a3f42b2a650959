// The form of everything the programs say. What concerns one file takes one
// form, "PROGRAM: FILE: reason", built by fileLine alone; what concerns the
// run, "PROGRAM: reason", by programLine. Each function returns whole lines
// and the caller prints them in the order of the files.
#ifndef VORMEX_CLI_MESSAGE_H
#define VORMEX_CLI_MESSAGE_H

#include <cstdint>
#include <string>

#include "cli/outcome.h"

namespace vormex::cli {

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

// Everything ppunpack says. Failures take one form, "ppunpack: FILE:
// reason", on standard error; listings and test reports go to standard
// output. Each function returns the text, whole lines with their line
// breaks, and the caller prints it in the order of the files.
#ifndef VORMEX_PPUNPACK_MESSAGE_H
#define VORMEX_PPUNPACK_MESSAGE_H

#include <cstdint>
#include <string>

#include "ppunpack/coder.h"
#include "ppunpack/outcome.h"

std::string helpText();
std::string versionText();

// The command line was wrong: the reason and a pointer to --help.
std::string usageMessage(const std::string& reason);

// `name` failed; `output` is the output path where one is involved, or
// empty for standard output; `detail` replaces the system's error text when
// it is not empty.
std::string failureMessage(const std::string& name, const Outcome& outcome,
                           const std::string& output, const std::string& detail);

// -v: what became of a file that was decrunched, or passed over by -r.
std::string decrunchedNote(const std::string& name, const ImageInfo& info,
                           const std::string& output);
std::string skippedNote(const std::string& name);

// -t: a file that decodes cleanly.
std::string soundReport(const std::string& name);

// -l: the heading, one line per file and the totals of several.
struct ListTotals {
    uint64_t decrunched = 0;
    uint64_t crunched = 0;
    unsigned files = 0;
};

std::string listHeading();
std::string listLine(const std::string& name, const ImageInfo& info);
std::string listTotalsLine(const ListTotals& totals);

#endif

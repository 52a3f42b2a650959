/*
 * Prints a listing through the console: an optional heading, a line per file that also adds to the
 * caller's totals, and a closing sum, with verbosity above 1 choosing the longer form throughout.
 */
#include "cli/list.h"

#include "cli/unpack.h"

namespace vormex::cli {

void listHeading(Console& console, const Options& options) {
    if (options.verbosity > 0) sayOutput(console, listHeading(options.verbosity > 1));
}

void listFile(Console& console, const Options& options, const std::string& name, const Info& info,
              ListTotals& totals) {
    sayOutput(console, listLine(name, info, options.verbosity > 1));
    // Nothing guards these sums, so calls sharing one ListTotals must not overlap.
    totals.sum.inputSize += info.inputSize;
    totals.sum.outputSize += info.outputSize;
    ++totals.files;
}

void listEnd(Console& console, const Options& options, const ListTotals& totals,
             std::size_t tasks) {
    // The test is on tasks, not on files listed: two tasks with one listed still print a totals
    // line, for one file.
    if (tasks > 1) sayOutput(console, listTotals(totals.sum, totals.files, options.verbosity > 1));
}

}  // namespace vormex::cli

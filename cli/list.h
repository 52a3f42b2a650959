// -l over a run: the heading before the first file, a line for each file
// listed, and the totals after the last when more than one file was named.
// The columns are the decrunching coder's (cli/unpack.h).
#ifndef VORMEX_CLI_LIST_H
#define VORMEX_CLI_LIST_H

#include <cstddef>
#include <string>

#include "cli/args.h"
#include "cli/message.h"
#include "cli/program.h"

namespace vormex::cli {

struct ListTotals {
    Info sum;  // the input and output sizes added up
    unsigned files = 0;
};

// The heading, unless -q.
void listHeading(Console& console, const Options& options);
// The line of one file, added to the totals.
void listFile(Console& console, const Options& options, const std::string& name, const Info& info,
              ListTotals& totals);
// The totals of the files listed, when `tasks` were more than one.
void listEnd(Console& console, const Options& options, const ListTotals& totals, std::size_t tasks);

}  // namespace vormex::cli

#endif

// The decrunching coder that both programs use (ppunpack always, ppcrunch
// for -d, -t and -l): the crunched image's fields, the longest file that can
// be one, decoding through the decrunching library, and the -l listing.
#ifndef VORMEX_CLI_UNPACK_H
#define VORMEX_CLI_UNPACK_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/program.h"

namespace vormex::cli {

// The longest crunched file whose header holds `widths` (see unpack.cpp).
std::uint64_t longestImage(const unsigned char widths[4]);

const Coder& decrunchCoder();

// -l reads the first kHeadLength bytes and this many at the end.
extern const std::size_t kListTail;
// -l: the heading, one line per file, the totals of several. `verbose`
// (-l -v) adds a column with the table's name, or "not standard" for a table
// that is not one of the five.
std::string listHeading(bool verbose);
std::string listLine(const std::string& name, const Info& info, bool verbose);
std::string listTotals(const Info& totals, unsigned files, bool verbose);

// The name of the standard table `widths` hold (as ppcrunch -e takes it),
// or null.
const char* standardTableName(const unsigned char widths[4]);

}  // namespace vormex::cli

#endif

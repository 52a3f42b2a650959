/*
 * Builds ppunpack's messages and listings as strings and prints nothing. A failure goes from
 * failureMessage to reasonFor, which picks the wording by the kind of failure, and on to
 * systemReason where the system's own explanation belongs in it. File lines and the totals line of
 * a listing use the same column widths and both take their ratio from ratioText. The functions
 * share nothing but a constant name, so they can be called in any order.
 */
#include "ppunpack/message.h"

#include <cinttypes>
#include <cstdio>

#include "ppunpack/file_io.h"

namespace {

// The help text and the hint in usageMessage spell the name out, so a new name has to be entered
// there as well.
constexpr const char* kProgram = "ppunpack";

// The caller's detail wins over the error number. With neither, the text is just "failed", since
// error number 0 would give a misleading system text.
std::string systemReason(const Outcome& outcome, const std::string& detail) {
    if (!detail.empty()) return detail;
    return outcome.osError != 0 ? systemErrorText(outcome.osError) : std::string("failed");
}

std::string reasonFor(const Outcome& outcome, const std::string& output,
                      const std::string& detail) {
    // Only the write failure uses this; the kFailExists text takes `output` as it is, because only
    // a named file can already exist.
    const std::string target = output.empty() ? std::string("standard output") : output;
    // Outcome::failure is an int, so a compiler does not warn when a new Failure has no case here;
    // it would come out as plain "failed".
    switch (outcome.failure) {
        case kFailNotCrunched:
            return "not a crunched file";
        case kFailDamaged:
            return "damaged data";
        case kFailOpen:
            return "cannot open: " + systemReason(outcome, detail);
        case kFailRead:
            return "cannot read: " + systemReason(outcome, detail);
        case kFailWrite:
            return "cannot write " + target + ": " + systemReason(outcome, detail);
        case kFailExists:
            return output + " exists; -f replaces it";
        case kFailNoMemory:
            return "out of memory";
        case kFailDirectory:
            return "is a folder; -r decrunches what it holds";
        case kFailNotRegular:
            return "not a regular file";
        case kFailInterrupted:
            return "interrupted";
        default:
            return "failed";
    }
}

// Ratio of crunched to decrunched size, as xz gives it.
std::string ratioText(uint64_t crunched, uint64_t decrunched) {
    // Avoids a division by zero for an empty result. The text is five characters wide, like a
    // usual ratio: 1000 bytes from 2500 gives "0.400".
    if (decrunched == 0) return "  ---";
    char text[32];
    std::snprintf(text, sizeof text, "%5.3f",
                  static_cast<double>(crunched) / static_cast<double>(decrunched));
    return text;
}

}  // namespace

std::string helpText() {
    return "Usage: ppunpack [OPTION]... [FILE]...\n"
           "Decrunch PowerPacker (PP20) files. Each FILE is decrunched beside itself:\n"
           "NAME.pp gives NAME, any other crunched file NAME.out. The source is kept.\n"
           "With no FILE, or when FILE is -, read standard input and write standard output.\n"
           "\n"
           "  -c, --stdout           write to standard output\n"
           "  -t, --test             decrunch in memory and report each file sound or damaged\n"
           "  -l, --list             list sizes, ratio, offset widths and skip count\n"
           "  -o, --output-dir=DIR   write the outputs into DIR\n"
           "  -r, --recursive        walk folders, taking the files that begin with PP20\n"
           "  -f, --force            replace existing outputs\n"
           "  -j, --jobs=N           decrunch N files at a time (0 or none: one per processor)\n"
           "  -q, --quiet            report only failures\n"
           "  -v, --verbose          say what became of each file\n"
           "  -h, --help             show this help and exit\n"
           "  -V, --version          show the version and exit\n"
           "      --                 end of options\n"
           "\n"
           "Messages and outputs come in the order of the files, whatever -j.\n"
           "Exit status: 0 when every file succeeded, 1 when any failed or the command\n"
           "line was wrong.\n";
}

std::string versionText() {
    // The std::string has to come first: + does not join two plain character pointers.
    return std::string(kProgram) + " (vormex) " + VORMEX_VERSION + "\n";
}

std::string usageMessage(const std::string& reason) {
    return std::string(kProgram) + ": " + reason + "\nTry 'ppunpack --help' for more.\n";
}

std::string failureMessage(const std::string& name, const Outcome& outcome,
                           const std::string& output, const std::string& detail) {
    return std::string(kProgram) + ": " + name + ": " + reasonFor(outcome, output, detail) + "\n";
}

std::string decrunchedNote(const std::string& name, const ImageInfo& info,
                           const std::string& output) {
    // Enough for the largest values: 20 digits, " -> ", 10 digits and " bytes" make 40 characters
    // and the closing null.
    char sizes[64];
    std::snprintf(sizes, sizeof sizes, "%" PRIu64 " -> %" PRIu32 " bytes", info.crunchedSize,
                  info.decrunchedSize);
    return std::string(kProgram) + ": " + name + ": " + sizes + ", " +
           (output.empty() ? std::string("standard output") : output) + "\n";
}

std::string skippedNote(const std::string& name) {
    return std::string(kProgram) + ": " + name + ": not a crunched file, passed over\n";
}

// Carries no program name in front, unlike the notes and failures, because it is a result, as the
// listing lines are.
std::string soundReport(const std::string& name) {
    return name + ": sound\n";
}

std::string listHeading() {
    return "  decrunched    crunched  ratio  widths       skip  name\n";
}

std::string listLine(const std::string& name, const ImageInfo& info) {
    // The four widths become one text first, so that they can be padded as a single column: 9, 10,
    // 12 and 13 give "9 10 12 13", filled up to 15 characters.
    char widths[24];
    std::snprintf(widths, sizeof widths, "%u %u %u %u", info.widths[0], info.widths[1],
                  info.widths[2], info.widths[3]);
    char line[128];
    // The numbers 12, 15 and 3 are least widths: a longer value is not cut but pushes the rest of
    // the line to the right. A change here belongs in listTotalsLine too.
    std::snprintf(line, sizeof line, "%12" PRIu32 "%12" PRIu64 "  %s  %-15s %3u  ",
                  info.decrunchedSize, info.crunchedSize,
                  ratioText(info.crunchedSize, info.decrunchedSize).c_str(), widths,
                  info.skipCount);
    // The name is added outside the fixed buffer, so its length has no limit and no name is cut
    // short.
    return line + name + "\n";
}

std::string listTotalsLine(const ListTotals& totals) {
    char line[128];
    // The two empty strings fill the widths and skip columns, which have no total, so the count of
    // files starts where the names do. The ratio is that of the sums, not the mean of the ratios:
    // 1000 of 2000 and 100 of 1000 bytes give 1100 / 3000, or 0.367, where the mean would be
    // 0.300.
    std::snprintf(line, sizeof line, "%12" PRIu64 "%12" PRIu64 "  %s  %-15s %3s  %u files\n",
                  totals.decrunched, totals.crunched,
                  ratioText(totals.crunched, totals.decrunched).c_str(), "", "", totals.files);
    return line;
}

/*
 * Turns the results of a run into text and writes that text to the standard streams. The builders
 * nest: failureMessage wraps failureReason in fileLine, usageMessage extends programLine, and they
 * return strings without writing anything. Writing is left to sayError, sayOutput and
 * showProgress. sayError and showProgress share the console's lock and progressWidth, so that a
 * message first wipes the progress line that another thread may have drawn.
 */
#include "cli/message.h"

#include <cstdio>

#include "files/system.h"

namespace vormex::cli {

namespace {

// A file's progress is redrawn this often.
constexpr auto kProgressInterval = std::chrono::seconds(1);

std::string progressText(std::uint64_t done, std::uint64_t total, double seconds) {
    // An empty input counts as complete, which avoids dividing zero by zero.
    const double percent =
        total == 0 ? 100.0 : 100.0 * static_cast<double>(done) / static_cast<double>(total);
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    const bool mebibytes = rate >= 1024.0 * 1024.0;
    // Truncated to whole seconds for the minutes and seconds: 125.9 becomes 125 and prints as
    // 2:05.
    const auto whole = static_cast<unsigned long>(seconds);
    char text[96];
    std::snprintf(text, sizeof text, "%5.1f %%, %.1f %s, %lu:%02lu", percent,
                  mebibytes ? rate / (1024.0 * 1024.0) : rate / 1024.0,
                  mebibytes ? "MiB/s" : "KiB/s", whole / 60, whole % 60);
    return text;
}

// Picks the most specific text there is: the detail, then the system's text for the error number,
// then plain "failed" when the number is 0.
std::string systemReason(const Outcome& outcome, const std::string& detail) {
    if (!detail.empty()) return detail;
    return outcome.osError != 0 ? files::errorText(outcome.osError) : std::string("failed");
}

}  // namespace

void sayError(Console& console, const std::string& text) {
    std::lock_guard<std::mutex> guard(console.lock);
    std::string clear;
    if (console.progressWidth > 0) {
        // Blanks over the old line, between two carriage returns, leave the cursor at column one
        // for the text. With an empty text this only clears the line.
        clear.append(1, '\r').append(console.progressWidth, ' ').append(1, '\r');
        // Must be reset under the same lock, or the next message would wipe a line that is no
        // longer there.
        console.progressWidth = 0;
    }
    files::writeText(files::standardHandle(2), clear + text);
}

void sayOutput(Console& console, const std::string& text) {
    // No lock is taken here, as this belongs to the main thread alone. The kept error makes
    // runFiles end with status 1.
    if (console.outputError != 0) return;
    if (const int error = files::writeText(files::standardHandle(1), text); error != 0) {
        console.outputError = error;
    }
}

void showProgress(ProgressView& view, std::uint64_t done) {
    const auto now = std::chrono::steady_clock::now();
    // The first draw does not wait for the interval, because `drawn` is still false.
    if (view.drawn && now - view.shown < kProgressInterval) return;
    // Returning before `shown` is updated lets a file whose turn has just come draw at its next
    // call, without waiting out another interval.
    if (view.printing->load() != view.index) return;
    view.shown = now;
    view.drawn = true;
    const double seconds = std::chrono::duration<double>(now - view.start).count();
    const std::string line =
        fileLine(view.program, *view.name, progressText(done, view.total, seconds), "");
    Console& console = *view.console;
    std::lock_guard<std::mutex> guard(console.lock);
    // Covers what a longer earlier line would leave behind: after 60 characters, a line of 55 gets
    // 5 blanks.
    const std::size_t pad =
        console.progressWidth > line.size() ? console.progressWidth - line.size() : 0;
    files::writeText(files::standardHandle(2), "\r" + line + std::string(pad, ' '));
    // The padding is not counted, since those columns are already blank.
    console.progressWidth = line.size();
}

std::string failureReason(const Outcome& outcome, const std::string& output,
                          const std::string& detail) {
    const std::string target = output.empty() ? std::string("standard output") : output;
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
            return detail.empty() ? "is a folder" : detail;
        case kFailNotRegular:
            return "not a regular file";
        case kFailInterrupted:
            return "interrupted";
        case kFailSymbolicLink:
            return "is a symbolic link; -f follows it";
        case kFailTooLargeImage:
            return "too large to be a crunched file";
        case kFailTooLargeSource:
            return "too large for a PP20 file";
        case kFailAlreadyCrunched:
            return "already crunched; -f crunches it again";
        case kFailOutputFolder:
            return output + " is a folder; not replaced";
        case kFailWrittenFrom:
            return output + " was written from " + detail;
        case kFailTerminalIn:
        case kFailTerminalOut:
            return detail;
        case kFailInternal:
            return "internal error: the crunched data does not decrunch to the source";
        case kFailChanged:
            return "changed while it was read";
        default:
            return "failed";
    }
}

std::string fileLine(const char* program, const std::string& name, const std::string& reason,
                     const char* end) {
    return std::string(program) + ": " + name + ": " + reason + end;
}

std::string programLine(const char* program, const std::string& reason) {
    return std::string(program) + ": " + reason + "\n";
}

std::string usageMessage(const char* program, const std::string& reason) {
    return programLine(program, reason) + "Try '" + program + " --help' for more.\n";
}

std::string failureMessage(const char* program, const std::string& name, const Outcome& outcome,
                           const std::string& output, const std::string& detail) {
    return fileLine(program, name, failureReason(outcome, output, detail));
}

std::string metadataReason(unsigned notGiven, const std::string& output) {
    std::string what;
    // A mask of several bits matches when any of them is set, so either time bit yields "times"
    // just once.
    const auto add = [&](unsigned bit, const char* name) {
        if ((notGiven & bit) == 0) return;
        if (!what.empty()) what += ", ";
        what += name;
    };
    add(files::kOwner, "group");
    add(files::kMode, "permission bits");
    add(files::kAccessList, "access ACL");
    add(files::kAccessTime | files::kModifyTime, "times");
    return "cannot give " + output + " the source's " + what;
}

std::string ratioText(std::uint64_t numerator, std::uint64_t denominator) {
    if (denominator == 0) return "  ---";
    const double ratio = static_cast<double>(numerator) / static_cast<double>(denominator);
    char text[32];
    // Fewer decimals as the whole part grows, so the text stays five wide.
    if (ratio < 9.9995) {
        std::snprintf(text, sizeof text, "%5.3f", ratio);
    } else if (ratio < 99.995) {
        std::snprintf(text, sizeof text, "%5.2f", ratio);
    } else if (ratio < 999.95) {
        std::snprintf(text, sizeof text, "%5.1f", ratio);
    } else if (ratio < 99999.5) {
        std::snprintf(text, sizeof text, "%5.0f", ratio);
    } else {
        return "  big";
    }
    return text;
}

}  // namespace vormex::cli

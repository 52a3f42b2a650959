#include "cli/message.h"

#include <cstdio>

#include "files/system.h"

namespace vormex::cli {

namespace {

std::string systemReason(const Outcome& outcome, const std::string& detail) {
    if (!detail.empty()) return detail;
    return outcome.osError != 0 ? files::errorText(outcome.osError) : std::string("failed");
}

}  // namespace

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

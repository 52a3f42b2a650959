/*
 * Walks the command line once from left to right, sorting each word into an operand, a long option
 * or a group of short ones. Each option is looked up in the caller's table and applied before the
 * next is read, so a later setting replaces an earlier one and the first error or help request
 * ends the walk. The mode is the exception: two different modes are refused, which a flag kept for
 * the whole walk makes possible. Options are changed in place, so after a failure they hold
 * whatever was applied before it.
 */
#include "cli/args.h"

#include <cstring>

namespace vormex::cli {

namespace {

// A spec without a short name holds '\0', so a NUL character inside a word must match nothing.
const OptionSpec* findShort(const OptionTable& table, char name) {
    for (std::size_t i = 0; i < table.count; ++i) {
        if (table.specs[i].shortName == name && name != '\0') return &table.specs[i];
    }
    return nullptr;
}

// The option that `name` names whole, else the only one it begins; an
// ambiguous prefix lists the candidates in `error`.
const OptionSpec* findLong(const OptionTable& table, const std::string& name, std::string& error) {
    const OptionSpec* found = nullptr;
    std::string candidates;
    unsigned matches = 0;
    for (std::size_t i = 0; i < table.count; ++i) {
        const char* longName = table.specs[i].longName;
        if (longName == nullptr) continue;
        // A whole name wins at once, even when it also begins other names or an earlier spec
        // already matched as a prefix. The candidates gathered so far are dropped and `error`
        // stays untouched.
        if (name == longName) return &table.specs[i];
        // An empty name, as in "--=x", would be a prefix of every long name; here it matches none
        // and is reported as unknown.
        if (!name.empty() && std::strncmp(longName, name.c_str(), name.size()) == 0) {
            found = &table.specs[i];
            candidates += std::string(matches++ == 0 ? "" : ", ") + "'--" + longName + "'";
        }
    }
    if (matches == 1) return found;
    error = matches == 0 ? "unknown option '--" + name + "'"
                         : "option '--" + name + "' is ambiguous: " + candidates;
    return nullptr;
}

bool parseCount(const std::string& text, unsigned& count) {
    // Nine digits give at most 999999999, which fits a 32-bit unsigned, so the loop needs no
    // overflow check. `count` is written only on success.
    if (text.empty() || text.size() > 9) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    count = value;
    return true;
}

// -M as xz takes it: bytes, with a binary suffix (k, KiB, M, MiB, G, GiB
// and their kB, MB, GB spellings), or a share of the memory from 1% to 100%.
bool parseMemoryLimit(const std::string& text, Options& options) {
    std::size_t digits = 0;
    std::uint64_t value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        // Checked before multiplying: a value of at most 2^40 times ten plus a digit stays far
        // below 2^64, however many digits follow.
        if (value > (std::uint64_t{1} << 40)) return false;
        value = value * 10 + static_cast<std::uint64_t>(text[digits] - '0');
        ++digits;
    }
    if (digits == 0) return false;
    const std::string suffix = text.substr(digits);
    if (suffix == "%") {
        if (value < 1 || value > 100) return false;
        options.memoryPercent = static_cast<unsigned>(value);
        // Percent and bytes exclude each other, so each form clears the other and the last -M
        // counts.
        options.memoryLimit = 0;
        return true;
    }
    static const struct {
        const char* names[4];
        unsigned shift;
    } kSuffixes[] = {{{"", nullptr, nullptr, nullptr}, 0},
                     {{"k", "K", "KiB", "kB"}, 10},
                     {{"M", "MiB", "MB", nullptr}, 20},
                     {{"G", "GiB", "GB", nullptr}, 30}};
    // The empty name matches a bare number as bytes, and null entries only pad the rows. Case
    // matters: "4GiB" gives 4 << 30 = 4294967296, while "4g" is refused.
    for (const auto& known : kSuffixes) {
        for (const char* name : known.names) {
            if (name != nullptr && suffix == name) {
                // Refuses a value whose shift would lose high bits: with G the largest is 2^34 -
                // 1, so 17179869184G fails.
                if (value > (UINT64_MAX >> known.shift)) return false;
                options.memoryLimit = value << known.shift;
                options.memoryPercent = 0;
                return true;
            }
        }
    }
    return false;
}

bool setMode(Options& options, Mode mode, bool& modeGiven, std::string& error) {
    // Repeating the same mode is fine. `modeGiven` is needed because the default kWrite differs
    // from all three modes, so comparing alone would refuse even the first one.
    if (modeGiven && options.mode != mode) {
        error = "only one of -c, -t and -l may be given";
        return false;
    }
    options.mode = mode;
    modeGiven = true;
    return true;
}

// Applies one option; `argument` is its argument when it takes one.
int applyOption(const OptionSpec& spec, const std::string& argument, Options& options,
                void* settings, bool& modeGiven, std::string& error) {
    switch (spec.action) {
        case kActStdout:
            return setMode(options, Mode::kStdout, modeGiven, error) ? kArgsRun : kArgsBad;
        case kActTest:
            return setMode(options, Mode::kTest, modeGiven, error) ? kArgsRun : kArgsBad;
        case kActList:
            return setMode(options, Mode::kList, modeGiven, error) ? kArgsRun : kArgsBad;
        case kActOutputDir:
            if (argument.empty()) {
                error = "the output folder must not be empty";
                return kArgsBad;
            }
            options.outputDir = argument;
            return kArgsRun;
        case kActRecursive:
            options.recursive = true;
            return kArgsRun;
        case kActForce:
            options.force = true;
            return kArgsRun;
        case kActThreads:
            if (!parseCount(argument, options.threads)) {
                error = "invalid number of threads '" + argument + "'";
                return kArgsBad;
            }
            return kArgsRun;
        case kActMemoryLimit:
            if (!parseMemoryLimit(argument, options)) {
                error = "invalid memory limit '" + argument + "'";
                return kArgsBad;
            }
            return kArgsRun;
        case kActSuffix:
            if (argument.empty()) {
                error = "the suffix must not be empty";
                return kArgsBad;
            }
            options.suffix = argument;
            return kArgsRun;
        case kActQuiet:
            options.verbosity = 0;
            return kArgsRun;
        case kActVerbose:
            options.verbosity = 2;
            return kArgsRun;
        case kActHelp:
            return kArgsHelp;
        case kActVersion:
            return kArgsVersion;
        case kActNothing:
            return kArgsRun;
        case kActOwn:
            // A kActOwn spec must have `apply` set, as the pointer is called without a check.
            return spec.apply(settings, spec, argument, error) ? kArgsRun : kArgsBad;
    }
    return kArgsBad;
}

}  // namespace

int parseArgs(const OptionTable& table, const std::vector<std::string>& args, Options& options,
              void* settings, std::string& error) {
    bool modeGiven = false;
    bool optionsEnded = false;
    // The first word is the program's own name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        // The length test also sends an empty word to the operands and makes word[1] below valid.
        if (optionsEnded || word == "-" || word.size() < 2 || word[0] != '-') {
            options.files.push_back(word);
            continue;
        }
        // Must come before the long option branch, which would look up an empty name and fail.
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word[1] == '-') {
            // Only the first '=' separates, so in "--name=a=b" the argument is "a=b".
            const std::size_t equals = word.find('=');
            const std::string name =
                word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionSpec* spec = findLong(table, name, error);
            if (spec == nullptr) return kArgsBad;
            // Messages show the full name even when a prefix was typed; findLong never returns a
            // spec whose long name is null.
            const std::string shown = std::string("--") + spec->longName;
            std::string argument;
            if (spec->takesArgument) {
                if (equals != std::string::npos) {
                    argument = word.substr(equals + 1);
                } else if (i + 1 < args.size()) {
                    // The next word is taken whatever it looks like, even "--" or another option,
                    // and the increment keeps it from being parsed again.
                    argument = args[++i];
                } else {
                    error = "option '" + shown + "' needs an argument";
                    return kArgsBad;
                }
            } else if (equals != std::string::npos) {
                error = "option '" + shown + "' takes no argument";
                return kArgsBad;
            }
            const int result = applyOption(*spec, argument, options, settings, modeGiven, error);
            if (result != kArgsRun) return result;
            continue;
        }
        for (std::size_t k = 1; k < word.size(); ++k) {
            const OptionSpec* spec = findShort(table, word[k]);
            if (spec == nullptr) {
                error = std::string("unknown option '-") + word[k] + "'";
                return kArgsBad;
            }
            std::string argument;
            if (spec->takesArgument) {
                if (k + 1 < word.size()) {
                    // The rest of the word is the argument as it stands: "-cj4" applies c, then j
                    // with "4", but "-j=4" passes "=4", which parseCount refuses.
                    argument = word.substr(k + 1);
                } else if (i + 1 < args.size()) {
                    argument = args[++i];
                } else {
                    error = std::string("option '-") + word[k] + "' needs an argument";
                    return kArgsBad;
                }
                // Ends the group, since the remaining letters were the argument and not options.
                k = word.size();
            }
            const int result = applyOption(*spec, argument, options, settings, modeGiven, error);
            if (result != kArgsRun) return result;
        }
    }
    return kArgsRun;
}

}  // namespace vormex::cli

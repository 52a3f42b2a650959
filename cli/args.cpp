#include "cli/args.h"

#include <cstring>

namespace vormex::cli {

namespace {

constexpr const char* kEfficiencyNames[] = {"fast", "mediocre", "good", "very-good", "best"};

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
        if (name == longName) return &table.specs[i];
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

bool parseJobs(const std::string& text, unsigned& jobs) {
    if (text.empty() || text.size() > 9) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    jobs = value;
    return true;
}

bool setMode(Options& options, Mode mode, bool& modeGiven, std::string& error) {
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
                bool& modeGiven, std::string& error) {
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
        case kActJobs:
            if (!parseJobs(argument, options.jobs)) {
                error = "invalid number of jobs '" + argument + "'";
                return kArgsBad;
            }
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
        case kActDecrunch:
            options.decrunch = true;
            return kArgsRun;
        case kActEfficiency:
            for (unsigned i = 0; i < sizeof kEfficiencyNames / sizeof kEfficiencyNames[0]; ++i) {
                if (argument == kEfficiencyNames[i]) {
                    options.efficiency = i;
                    return kArgsRun;
                }
            }
            error =
                "unknown efficiency '" + argument + "' (fast, mediocre, good, very-good or best)";
            return kArgsBad;
        case kActLevel:
            options.level = static_cast<unsigned>(spec.shortName - '0');
            return kArgsRun;
    }
    return kArgsBad;
}

}  // namespace

int parseArgs(const OptionTable& table, const std::vector<std::string>& args, Options& options,
              std::string& error) {
    bool modeGiven = false;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (optionsEnded || word == "-" || word.size() < 2 || word[0] != '-') {
            options.files.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word[1] == '-') {
            const std::size_t equals = word.find('=');
            const std::string name =
                word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionSpec* spec = findLong(table, name, error);
            if (spec == nullptr) return kArgsBad;
            const std::string shown = std::string("--") + spec->longName;
            std::string argument;
            if (spec->takesArgument) {
                if (equals != std::string::npos) {
                    argument = word.substr(equals + 1);
                } else if (i + 1 < args.size()) {
                    argument = args[++i];
                } else {
                    error = "option '" + shown + "' needs an argument";
                    return kArgsBad;
                }
            } else if (equals != std::string::npos) {
                error = "option '" + shown + "' takes no argument";
                return kArgsBad;
            }
            const int result = applyOption(*spec, argument, options, modeGiven, error);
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
                    argument = word.substr(k + 1);
                } else if (i + 1 < args.size()) {
                    argument = args[++i];
                } else {
                    error = std::string("option '-") + word[k] + "' needs an argument";
                    return kArgsBad;
                }
                k = word.size();
            }
            const int result = applyOption(*spec, argument, options, modeGiven, error);
            if (result != kArgsRun) return result;
        }
    }
    return kArgsRun;
}

}  // namespace vormex::cli

// Option parsing in the manner of getopt_long, written out because the
// Windows runtime has no getopt: short options may be grouped (-cf), a short
// option's argument may follow at once or as the next word (-j4, -j 4), and
// a long option is given whole, with its argument after '=' or as the next
// word. "--" ends the options; a lone "-"
// is an operand, standard input.
#include "ppunpack/args.h"

namespace {

// takesArgument tells parseArgs whether to look for an argument in the same word or the next.
// findLong compares longName as a string, so it must not be null.
struct OptionSpec {
    char shortName;
    const char* longName;
    bool takesArgument;
};

// The short letter is also the key of the switch in applyOption. A new row needs a case there too,
// because the default returns kArgsBad without setting a message.
constexpr OptionSpec kOptions[] = {
    {'c', "stdout", false},    {'t', "test", false},      {'l', "list", false},
    {'o', "output-dir", true}, {'r', "recursive", false}, {'f', "force", false},
    {'j', "jobs", true},       {'q', "quiet", false},     {'v', "verbose", false},
    {'h', "help", false},      {'V', "version", false},
};

const OptionSpec* findShort(char name) {
    for (const OptionSpec& spec : kOptions) {
        if (spec.shortName == name) return &spec;
    }
    return nullptr;
}

// Only a whole name matches, so "--rec" does not stand for "--recursive".
const OptionSpec* findLong(const std::string& name) {
    for (const OptionSpec& spec : kOptions) {
        if (name == spec.longName) return &spec;
    }
    return nullptr;
}

// Six digits at most keep the value at 999999 or below, so the multiplication cannot overflow.
// Signs and spaces are refused, 0 is accepted, and jobs is left alone on failure.
bool parseJobs(const std::string& text, unsigned& jobs) {
    if (text.empty() || text.size() > 6) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    jobs = value;
    return true;
}

// The mode has a default, so options.mode alone cannot show whether one was asked for; modeGiven
// does. Repeating a mode is fine, as in "-t -t", while "-c -t" fails.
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
    // Long options arrive here by the short letter of their row. Results other than kArgsRun make
    // parseArgs return at once, so "-h --bogus" gives the help and "--bogus -h" the error.
    switch (spec.shortName) {
        case 'c':
            return setMode(options, Mode::kStdout, modeGiven, error) ? kArgsRun : kArgsBad;
        case 't':
            return setMode(options, Mode::kTest, modeGiven, error) ? kArgsRun : kArgsBad;
        case 'l':
            return setMode(options, Mode::kList, modeGiven, error) ? kArgsRun : kArgsBad;
        case 'o':
            // An empty outputDir means beside the source, so an explicit "--output-dir=" could not
            // be told from no -o at all.
            if (argument.empty()) {
                error = "the output folder must not be empty";
                return kArgsBad;
            }
            options.outputDir = argument;
            return kArgsRun;
        case 'r':
            options.recursive = true;
            return kArgsRun;
        case 'f':
            options.force = true;
            return kArgsRun;
        case 'j':
            if (!parseJobs(argument, options.jobs)) {
                error = "invalid number of jobs '" + argument + "'";
                return kArgsBad;
            }
            return kArgsRun;
        case 'q':
            options.verbosity = 0;
            return kArgsRun;
        case 'v':
            options.verbosity = 2;
            return kArgsRun;
        case 'h':
            return kArgsHelp;
        case 'V':
            return kArgsVersion;
        default:
            return kArgsBad;
    }
}

}  // namespace

// Options take effect as they are met, from left to right, so after an error the record keeps what
// came before it.
int parseArgs(int argc, char** argv, Options& options, std::string& error) {
    bool modeGiven = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Operands may stand between options: "a -f b" gives the files a and b with force set. An
        // empty word counts as an operand too.
        if (optionsEnded || word == "-" || word.size() < 2 || word[0] != '-') {
            options.files.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word[1] == '-') {
            // The first '=' splits the word: in "--jobs=4" it is at 6, so the name is the 4
            // characters from 2 and the argument is "4". Later '=' signs belong to the argument.
            const std::size_t equals = word.find('=');
            const std::string name =
                word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionSpec* spec = findLong(name);
            if (spec == nullptr) {
                error = "unknown option '--" + name + "'";
                return kArgsBad;
            }
            std::string argument;
            if (spec->takesArgument) {
                if (equals != std::string::npos) {
                    argument = word.substr(equals + 1);
                } else if (i + 1 < argc) {
                    // Moving i on keeps the outer loop from reading the argument again as an
                    // option or a file; it is taken even if it starts with '-'.
                    argument = argv[++i];
                } else {
                    error = "option '--" + name + "' needs an argument";
                    return kArgsBad;
                }
            } else if (equals != std::string::npos) {
                error = "option '--" + name + "' takes no argument";
                return kArgsBad;
            }
            const int result = applyOption(*spec, argument, options, modeGiven, error);
            if (result != kArgsRun) return result;
            continue;
        }
        // Letters are applied one by one until one takes an argument: "-rfj4" sets recursive and
        // force, then gives "4" to -j.
        for (std::size_t k = 1; k < word.size(); ++k) {
            const OptionSpec* spec = findShort(word[k]);
            if (spec == nullptr) {
                error = std::string("unknown option '-") + word[k] + "'";
                return kArgsBad;
            }
            std::string argument;
            if (spec->takesArgument) {
                if (k + 1 < word.size()) {
                    argument = word.substr(k + 1);
                } else if (i + 1 < argc) {
                    argument = argv[++i];
                } else {
                    error = std::string("option '-") + word[k] + "' needs an argument";
                    return kArgsBad;
                }
                // The rest of the word, if there was any, was the argument, so this ends the loop
                // before its characters are read as options.
                k = word.size();
            }
            const int result = applyOption(*spec, argument, options, modeGiven, error);
            if (result != kArgsRun) return result;
        }
    }
    return kArgsRun;
}

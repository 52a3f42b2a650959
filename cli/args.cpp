#include "cli/args.h"

#include <getopt.h>

#include <cstring>

#include "cli/program.h"

#ifdef _WIN32
#include <windows.h>

#include <cwchar>

#include "files/windows.h"
#endif

namespace vormex::cli {

namespace {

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
int applyOption(const OptionRow& row, const std::string& argument, Options& options, void* settings,
                bool& modeGiven, std::string& error) {
    switch (row.action) {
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
        case kActDecompress:
            options.decompress = true;
            return kArgsRun;
        case kActNothing:
            return kArgsRun;
        case kActOwn:
            return row.apply(settings, row, argument, error) ? kArgsRun : kArgsBad;
    }
    return kArgsBad;
}

// The value getopt_long gives for a row: its short name, or past every
// character for a row that has only a long name.
constexpr int kLongOnly = 256;

// Both tables as one list of rows, in the order that ambiguous prefixes are
// told: the shared rows first.
struct Rows {
    std::vector<const OptionRow*> all;
    std::vector<const OptionRow*> byLongIndex;  // the rows of getopt_long's long table
};

int valueOf(const Rows& rows, const OptionRow& row) {
    if (row.shortName != '\0') return static_cast<unsigned char>(row.shortName);
    for (std::size_t i = 0; i < rows.all.size(); ++i) {
        if (rows.all[i] == &row) return kLongOnly + static_cast<int>(i);
    }
    return 0;
}

const OptionRow* rowOfValue(const Rows& rows, int value) {
    for (const OptionRow* row : rows.all) {
        if (valueOf(rows, *row) == value) return row;
    }
    return nullptr;
}

// getopt_long's own messages differ between C libraries and are kept off
// (opterr 0, the ':' that leads the short options); the reason is told
// here from the word that failed, in one form on every system.
//
// A long option's word is the row that it names whole, else the first row
// it begins, as getopt_long takes it when every row it begins does the same
// (--decompress and --decrunch); the reason for an unknown or ambiguous one.
const OptionRow* longRowOf(const Rows& rows, const std::string& name, std::string& reason) {
    const OptionRow* found = nullptr;
    std::string candidates;
    bool sameValue = true;
    for (const OptionRow* row : rows.all) {
        if (row->longName != nullptr && name == row->longName) return row;
    }
    for (const OptionRow* row : rows.all) {
        if (row->longName == nullptr || name.empty() ||
            std::strncmp(row->longName, name.c_str(), name.size()) != 0) {
            continue;
        }
        if (found != nullptr && valueOf(rows, *found) != valueOf(rows, *row)) sameValue = false;
        candidates += std::string(found == nullptr ? "" : ", ") + "'--" + row->longName + "'";
        if (found == nullptr) found = row;
    }
    if (found != nullptr && sameValue) return found;
    reason = found == nullptr ? "unknown option '--" + name + "'"
                              : "option '--" + name + "' is ambiguous: " + candidates;
    return nullptr;
}

// Why getopt_long refused `word`, the last word it looked at; `failed` is
// its optopt: 0 for a long option it does not know or cannot tell, the
// value of a row whose argument is missing or not wanted, or a short
// option that no row has.
std::string refusal(const Rows& rows, const std::string& word, int failed) {
    const OptionRow* row = rowOfValue(rows, failed);
    const bool isLong = word.size() > 2 && word[0] == '-' && word[1] == '-';
    if (isLong && (failed == 0 || row != nullptr)) {
        const std::size_t equals = word.find('=');
        const std::string name =
            word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        std::string reason;
        const OptionRow* named = longRowOf(rows, name, reason);
        if (named == nullptr) return reason;
        const std::string shown = std::string("'--") + named->longName + "'";
        return "option " + shown +
               (named->takesArgument ? " needs an argument" : " takes no argument");
    }
    if (row != nullptr && row->shortName != '\0') {
        return std::string("option '-") + row->shortName + "' needs an argument";
    }
    if (failed > 0 && failed < kLongOnly) {
        return std::string("unknown option '-") + static_cast<char>(failed) + "'";
    }
    return "unknown option '" + word + "'";
}

}  // namespace

int parseArgs(const OptionTable& own, const std::vector<std::string>& args, Options& options,
              void* settings, std::string& error) {
    Rows rows;
    for (const OptionTable* table : {&kSharedOptions, &own}) {
        for (std::size_t i = 0; i < table->count; ++i) rows.all.push_back(&table->rows[i]);
    }
    // '-': operands come back in order as the argument of value 1; ':': a
    // missing argument is ':', and getopt_long prints nothing.
    std::string shortNames = "-:";
    std::vector<option> longNames;
    for (const OptionRow* row : rows.all) {
        if (row->shortName != '\0' && shortNames.find(row->shortName) == std::string::npos) {
            shortNames += row->shortName;
            if (row->takesArgument) shortNames += ':';
        }
        if (row->longName != nullptr) {
            longNames.push_back({row->longName,
                                 row->takesArgument ? required_argument : no_argument, nullptr,
                                 valueOf(rows, *row)});
            rows.byLongIndex.push_back(row);
        }
    }
    longNames.push_back({nullptr, 0, nullptr, 0});

    // getopt_long takes writable words; these live until it is done.
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    bool modeGiven = false;
    opterr = 0;
    optind = 0;  // starts getopt_long afresh, on glibc and mingw-w64 alike
    for (;;) {
        int longIndex = -1;
        const int value =
            getopt_long(argc, argv.data(), shortNames.c_str(), longNames.data(), &longIndex);
        if (value == -1) break;
        if (value == 1) {
            options.files.push_back(optarg);
            continue;
        }
        if (value == '?' || value == ':') {
            const int at = optind - 1;
            error = refusal(rows, at >= 1 && at < argc ? args[static_cast<std::size_t>(at)] : "",
                            optopt);
            return kArgsBad;
        }
        const OptionRow* row = longIndex >= 0
                                   ? rows.byLongIndex[static_cast<std::size_t>(longIndex)]
                                   : rowOfValue(rows, value);
        if (row == nullptr) {
            error = "unknown option";
            return kArgsBad;
        }
        const std::string argument = row->takesArgument && optarg != nullptr ? optarg : "";
        const int result = applyOption(*row, argument, options, settings, modeGiven, error);
        if (result != kArgsRun) return result;
    }
    // After "--": the rest are operands.
    for (int i = optind; i < argc; ++i) options.files.push_back(args[static_cast<std::size_t>(i)]);
    return kArgsRun;
}

namespace {

constexpr OptionRow kShared[] = {
    {'c', "stdout", false, kActStdout},
    {'d', "decompress", false, kActDecompress},
    {'d', "decrunch", false, kActDecompress},
    {'t', "test", false, kActTest},
    {'l', "list", false, kActList},
    {'o', "output-dir", true, kActOutputDir},
    {'r', "recursive", false, kActRecursive},
    {'f', "force", false, kActForce},
    {'T', "threads", true, kActThreads},
    {'j', "jobs", true, kActThreads},
    {'M', "memlimit", true, kActMemoryLimit},
    {'S', "suffix", true, kActSuffix},
    {'q', "quiet", false, kActQuiet},
    {'v', "verbose", false, kActVerbose},
    {'h', "help", false, kActHelp},
    {'V', "version", false, kActVersion},
    // gzip's and xz's name: the source is always kept.
    {'k', "keep", false, kActNothing},
};

}  // namespace

const OptionTable kSharedOptions = {kShared, sizeof kShared / sizeof kShared[0]};

std::vector<std::string> commandLine(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

#ifdef _WIN32
std::vector<std::string> wideCommandLine(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(files::windows::utf8Of(argv[i], std::wcslen(argv[i])));
    return args;
}
#endif

}  // namespace vormex::cli

// ppunpack: the decrunching coder on the command-line core with its help;
// its options are the shared ones (cli/args.h), -d and -k doing nothing as
// it always decrunches and keeps the source.
#include "cli/program.h"
#include "cli/unpack.h"

namespace {

using namespace vormex::cli;

// Fixed text, returned as a std::string because Program's help entry has one type for both
// programs, and ppcrunch builds its own text at run time. The lines describe behaviour that lives
// in the shared options and in the decrunching coder, so a change there has to be carried over
// here by hand. It too holds a bare % sign and so must not serve as a printf format.
std::string help() {
    return "Usage: ppunpack [OPTION]... [FILE]...\n"
           "Decrunch PowerPacker (PP20) files. Each FILE is decrunched beside itself:\n"
           "NAME.pp gives NAME, any other crunched file NAME.out. The source is kept.\n"
           "With no FILE, or when FILE is -, read standard input and write standard output.\n"
           "\n"
           "  -c, --stdout           write to standard output\n"
           "  -t, --test             decrunch in memory; report only damaged files\n"
           "  -l, --list             list sizes, ratio, offset widths and skip count (-v:\n"
           "                         and the table's name, or not standard)\n"
           "  -o, --output-dir=DIR   write the outputs into DIR (-r: in the tree's layout)\n"
           "  -r, --recursive        walk folders, taking the files that begin with PP20\n"
           "  -S, --suffix=.SUF      NAME.SUF gives NAME (instead of NAME.pp)\n"
           "  -f, --force            replace existing outputs; follow a symbolic link named\n"
           "                         where the output goes beside it\n"
           "  -T, --threads=N        use at most N threads, decrunching files side by side\n"
           "                         (0 or none: one per processor; never more than the\n"
           "                         processors, the files, the open-file limit and the\n"
           "                         memory allow); -j, --jobs=N is the same\n"
           "  -M, --memlimit=SIZE    decrunch at once only what fits in SIZE bytes (KiB,\n"
           "                         MiB, GiB, or a share such as 50%)\n"
           "  -q, --quiet            do not report files passed over (the status still\n"
           "                         says 2); no heading for -l\n"
           "  -v, --verbose          say what became of each file\n"
           "  -d, --decompress, --decrunch, -k, --keep\n"
           "                         accepted as in gzip and xz; change nothing\n"
           "  -h, --help             show this help and exit\n"
           "  -V, --version          show the version and exit\n"
           "      --                 end of options\n"
           "\n"
           "FIFOs and devices are read under -c, -t and -l only.\n"
           "Messages and outputs come in the order of the files, whatever -T.\n"
           "PP20 has no checksum: -t shows that a stream decodes to its stated size,\n"
           "not that the bytes are those that were crunched.\n"
           "Exit status: 0 when every file succeeded, 2 when a file was passed over (a\n"
           "folder, a link), 1 when any failed or the command line was wrong.\n";
}

// Whatever the mode or the flags, the one coder is returned, so -d has no other direction to
// choose here. The parameters are there to fit Program's function entry; ppcrunch's coderFor reads
// its options to choose between two coders.
const Coder& unpackCoder(const Options&, const void*) {
    return decrunchCoder();
}

// A null table with a count of 0 says that there are no rows of its own, so no apply function of
// this program needs a settings record.
constexpr Program kProgram = {"ppunpack", {nullptr, 0}, help, unpackCoder};

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    // The settings pointer can be null because no row here writes through it and unpackCoder
    // ignores it.
    return runProgram(kProgram, nullptr, wideCommandLine(argc, argv));
}
#else
int main(int argc, char** argv) {
    // Null settings for the same reason as in wmain; a row added to kProgram that stores a value
    // would need a record passed from both entry points.
    return runProgram(kProgram, nullptr, commandLine(argc, argv));
}
#endif

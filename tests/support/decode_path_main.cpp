// The main of the decoding test programs that run on a chosen path:
// `--decode-path=scalar|sse2|ssse3|avx2` caps the path that the library
// takes for the whole run, so that one build of the library runs every path.
// Without the option the best path that the processor has is taken.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "decrunch/decruncher.h"

namespace {

constexpr const char* kPathNames[] = {"scalar", "sse2", "ssse3", "avx2"};
constexpr const char kOption[] = "--decode-path=";

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kOption, sizeof kOption - 1) != 0) {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
        const char* name = argv[i] + sizeof kOption - 1;
        int path = 0;
        while (path < 4 && std::strcmp(name, kPathNames[path]) != 0) ++path;
        if (path == 4) {
            std::fprintf(stderr, "unknown decode path %s\n", name);
            return 2;
        }
        vormex::capDecodePath(static_cast<vormex::DecodePath>(path));
    }
    const vormex::DecodePath taken = vormex::activeDecodePath();
    std::printf("decoding on the %s path (the processor's best: %s)\n", kPathNames[taken],
                kPathNames[vormex::bestDecodePath()]);
    return RUN_ALL_TESTS();
}

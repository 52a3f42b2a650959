// ppcrunch: crunches a file with the test cruncher, for making samples.
//   ppcrunch INPUT OUTPUT
#include <cstdio>
#include <vector>

#include "tests/support/cruncher.h"

// Returns 2 for wrong arguments and 1 for a file that cannot be opened or written.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ppcrunch INPUT OUTPUT\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "ppcrunch: %s: cannot open\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> data;
    // An int keeps a 0xFF byte apart from EOF.
    for (int c; (c = std::fgetc(in)) != EOF;) data.push_back(static_cast<uint8_t>(c));
    std::fclose(in);
    const std::vector<uint8_t> image = pptest::crunch(data);
    std::FILE* out = std::fopen(argv[2], "wb");
    // Evaluated left to right: nothing is written without a stream, and the close counts too, as
    // it may flush the last bytes.
    if (out == nullptr || std::fwrite(image.data(), 1, image.size(), out) != image.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "ppcrunch: %s: cannot write\n", argv[2]);
        return 1;
    }
    std::printf("%s: %zu bytes, crunched to %zu\n", argv[2], data.size(), image.size());
    return 0;
}

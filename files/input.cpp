// The reading loop of files/input.h, the same on every system.
#include "files/input.h"

#include <cstdlib>

namespace vormex::files {

namespace {

// Each call moves at most this much, so that an interruption is seen
// between steps of a large file.
constexpr std::size_t kStep = std::size_t{1} << 24;
// A buffer of unknown length starts at this and doubles.
constexpr std::uint64_t kFirstRoom = std::uint64_t{1} << 16;

std::size_t smaller(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::size_t>(a < b ? a : b);
}

}  // namespace

bool reserve(Input& input, std::size_t wanted) {
    if (wanted <= input.capacity) return true;
    auto* larger = static_cast<unsigned char*>(std::realloc(input.bytes, wanted));
    if (larger == nullptr) return false;
    input.bytes = larger;
    input.capacity = wanted;
    return true;
}

int readUpTo(Handle handle, Input& input, std::size_t wanted) {
    while (input.size < wanted && input.size < input.capacity) {
        std::size_t got = 0;
        const std::size_t end = wanted < input.capacity ? wanted : input.capacity;
        const std::size_t step = end - input.size < kStep ? end - input.size : kStep;
        if (const int error = readSome(handle, input.bytes + input.size, step, got); error != 0) {
            return error;
        }
        if (got == 0) break;
        input.size += got;
    }
    return 0;
}

int readToEnd(Handle handle, Input& input, std::uint64_t expected, std::uint64_t limit) {
    if (!reserve(input, smaller(expected != 0 ? expected + 1 : kFirstRoom, limit + 1))) {
        return kNoMemory;
    }
    for (;;) {
        if (input.size == input.capacity) {
            if (input.size > limit) return kTooLong;
            const std::size_t larger = smaller(2 * std::uint64_t{input.capacity}, limit + 1);
            if (!reserve(input, larger > input.capacity ? larger : input.capacity + 1)) {
                return kNoMemory;
            }
        }
        const std::size_t before = input.size;
        if (const int error = readUpTo(handle, input, input.capacity); error != 0) return error;
        if (input.size > limit) return kTooLong;
        if (input.size < input.capacity || input.size == before) return 0;
    }
}

}  // namespace vormex::files

// The parses' large working arrays.
//
// A parse touches every page of its arrays once or twice each (levels 8 and
// 9: the reversed source and the decisions, 6 or 7 bytes per source byte).
// Faulting them in 4 KiB pages costs about as much as the parse itself on
// Linux, so there arrays of 2 MiB and more are
// aligned to 2 MiB and marked for transparent huge pages. Elsewhere, and for
// small arrays, they come from the ordinary heap. Either way the elements
// are left uninitialised and a failed allocation gives null.
#ifndef VORMEX_CRUNCH_WORK_MEMORY_H
#define VORMEX_CRUNCH_WORK_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vormex {

struct FreeMemory {
    void operator()(void* p) const { std::free(p); }
};

template <class T>
using WorkArray = std::unique_ptr<T[], FreeMemory>;

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The most heap allocateWork takes for `bytes`: on Linux an array of a huge
// page or more is rounded up to whole ones, with the allocator's page beside
// it.
constexpr uint64_t workBytes(uint64_t bytes) {
#if defined(__linux__)
    if (bytes >= kHugePage) return (bytes + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
#endif
    return bytes;
}

template <class T>
WorkArray<T> allocateWork(std::size_t count) {
    static_assert(std::is_trivially_default_constructible_v<T> &&
                  std::is_trivially_destructible_v<T>);
    if (count > SIZE_MAX / sizeof(T) - kHugePage) return nullptr;
    const std::size_t bytes = count * sizeof(T);
#if defined(__linux__)
    if (bytes >= kHugePage) {
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* p = std::aligned_alloc(kHugePage, rounded);
        if (p != nullptr) madvise(p, rounded, MADV_HUGEPAGE);
        return WorkArray<T>(static_cast<T*>(p));
    }
#endif
    return WorkArray<T>(static_cast<T*>(std::malloc(bytes == 0 ? 1 : bytes)));
}

// An array of which a pass touches a few places only (level 9's queues,
// the states it keeps at a boundary): huge pages would give it nothing but
// their rounding, so it comes from the ordinary heap whatever its size.
template <class T>
WorkArray<T> allocateSparse(std::size_t count) {
    static_assert(std::is_trivially_default_constructible_v<T> &&
                  std::is_trivially_destructible_v<T>);
    if (count > SIZE_MAX / sizeof(T)) return nullptr;
    const std::size_t bytes = count * sizeof(T);
    return WorkArray<T>(static_cast<T*>(std::malloc(bytes == 0 ? 1 : bytes)));
}

}  // namespace vormex

#endif

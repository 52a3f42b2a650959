// Heap accounting: the allocator entry points of the executable
// count the usable size of every block they hand out and take back. The
// usable size is asked of the allocator itself (malloc_usable_size, _msize),
// so a block is counted with the same size when it is released as when it
// was allocated, and no header is added to any block.
#include "tests/support/heap_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace vxtest {
namespace {

std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};
std::atomic<int64_t> allocationCount{0};

void raisePeak(int64_t now) {
    int64_t peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void noteAllocated(int64_t bytes) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    raisePeak(liveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes);
}

void noteReleased(int64_t bytes) {
    liveBytes.fetch_sub(bytes, std::memory_order_relaxed);
}

}  // namespace
}  // namespace vxtest

#if (defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)) || \
    (defined(_WIN32) && defined(VXTEST_WRAP_MALLOC))
#define VXTEST_COUNTS_HEAP 1

namespace {

// The allocator's usable size of a block; 0 for null. Defined with the
// allocator entry points below.
int64_t usableSize(void* block);

void* counted(void* block) {
    if (block != nullptr) vxtest::noteAllocated(usableSize(block));
    return block;
}

void uncount(void* block) {
    vxtest::noteReleased(usableSize(block));
}

// Counts a reallocation. A null result keeps the old block, except for a size
// of 0, which releases it.
void* countedRealloc(void* block, std::size_t size, void* (*reallocate)(void*, std::size_t)) {
    const int64_t before = usableSize(block);
    void* moved = reallocate(block, size);
    if (moved != nullptr || (block != nullptr && size == 0)) vxtest::noteReleased(before);
    return counted(moved);
}

}  // namespace
#endif

#if defined(VXTEST_COUNTS_HEAP) && defined(__GLIBC__)

// The main program may replace malloc and its relatives; glibc's own
// allocator stays reachable under its internal names.
extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* block);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
std::size_t malloc_usable_size(void* block) noexcept;
}

namespace {

int64_t usableSize(void* block) {
    return block != nullptr ? static_cast<int64_t>(malloc_usable_size(block)) : 0;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
    return counted(__libc_malloc(size));
}

void free(void* block) noexcept {
    uncount(block);
    __libc_free(block);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    return counted(__libc_calloc(count, size));
}

void* realloc(void* block, std::size_t size) noexcept {
    return countedRealloc(block, size, __libc_realloc);
}

void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept {
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, count * size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    return counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* block = counted(__libc_memalign(alignment, size));
    if (block == nullptr) return ENOMEM;
    *result = block;
    return 0;
}

void* valloc(std::size_t size) noexcept {
    return counted(__libc_valloc(size));
}

void* pvalloc(std::size_t size) noexcept {
    return counted(__libc_pvalloc(size));
}

}  // extern "C"

const char* vxtest::heapCountingScope() {
    return "process";
}

#elif defined(VXTEST_COUNTS_HEAP) && defined(_WIN32)

#include <malloc.h>

// The link redirects every reference to these four functions to the
// __wrap_ versions; __real_ names the C runtime's own.
extern "C" {
void* __real_malloc(std::size_t size);
void __real_free(void* block);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
}

namespace {

int64_t usableSize(void* block) {
    return block != nullptr ? static_cast<int64_t>(_msize(block)) : 0;
}

}  // namespace

extern "C" {

void* __wrap_malloc(std::size_t size) {
    return counted(__real_malloc(size));
}

void __wrap_free(void* block) {
    uncount(block);
    __real_free(block);
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
    return counted(__real_calloc(count, size));
}

void* __wrap_realloc(void* block, std::size_t size) {
    return countedRealloc(block, size, __real_realloc);
}

}  // extern "C"

const char* vxtest::heapCountingScope() {
    return "program";
}

#else

const char* vxtest::heapCountingScope() {
    return "none";
}

#endif

vxtest::HeapCounts vxtest::heapCounts() {
    return HeapCounts{liveBytes.load(std::memory_order_relaxed),
                      peakBytes.load(std::memory_order_relaxed),
                      allocationCount.load(std::memory_order_relaxed)};
}

void vxtest::heapResetPeak() {
    peakBytes.store(liveBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

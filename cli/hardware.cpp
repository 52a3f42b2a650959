#include "cli/hardware.h"

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "files/system.h"

namespace vormex::cli {

namespace {

// Each worker holds at most a source and a temporary file open.
constexpr unsigned kDescriptorsPerWorker = 2;
// What the memory budget keeps back for each worker's own stack and the C
// library's heap arena, which count against an address-space limit.
constexpr std::uint64_t kStackReserve = (sizeof(void*) == 8 ? 8u : 4u) << 20;
constexpr std::uint64_t kArenaReserve = (sizeof(void*) == 8 ? 64u : 4u) << 20;
constexpr std::uint64_t kWorkerReserve = kStackReserve + kArenaReserve;
// The budget when the system tells nothing of its memory.
constexpr std::uint64_t kUnknownMemoryBudget = std::uint64_t{1} << 30;

}  // namespace

unsigned threadCount(const Options& options) {
    const unsigned processors = files::processorCount();
    return std::min(options.threads != 0 ? options.threads : processors, processors);
}

unsigned workerCount(unsigned threads, std::size_t tasks) {
    unsigned jobs =
        std::min(threads, std::max(1u, files::descriptorRoom() / kDescriptorsPerWorker));
    if (jobs > tasks) jobs = tasks == 0 ? 1 : static_cast<unsigned>(tasks);
    return std::max(jobs, 1u);
}

void keepFreedMemory() {
#if defined(__GLIBC__)
    // Freed memory at the top of a heap stays up to the arena's reserve,
    // and blocks up to half of it (the most the C library takes on 64-bit
    // systems) come from the heaps, where they are kept, not from mappings
    // of their own that are returned as soon as they are freed.
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kArenaReserve));
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kArenaReserve / 2));
#endif
}

std::uint64_t memoryBudget(const Options& options, unsigned workers) {
    std::uint64_t budget = files::availableMemory();
    std::uint64_t limit = options.memoryLimit;
    if (options.memoryPercent != 0) limit = files::physicalMemory() / 100 * options.memoryPercent;
    if (limit != 0) budget = budget != 0 ? std::min(budget, limit) : limit;
    if (budget == 0) budget = kUnknownMemoryBudget;
    const std::uint64_t reserve = std::min<std::uint64_t>(budget / 2, workers * kWorkerReserve);
    return budget - reserve;
}

void setUpBudget(MemoryBudget& budget, std::uint64_t total) {
    budget.total = total;
    budget.free = total;
}

std::uint64_t takeMemory(MemoryBudget& budget, std::uint64_t need) {
    std::unique_lock<std::mutex> guard(budget.lock);
    budget.changed.wait(guard, [&] { return budget.free >= need || budget.free == budget.total; });
    const std::uint64_t taken = std::min(need, budget.free);
    budget.free -= taken;
    return taken;
}

void releaseMemory(MemoryBudget& budget, std::uint64_t taken) {
    std::lock_guard<std::mutex> guard(budget.lock);
    budget.free += taken;
    ++budget.releases;
    budget.changed.notify_all();
}

bool releaseAndWaitForMemory(MemoryBudget& budget, std::uint64_t taken) {
    std::unique_lock<std::mutex> guard(budget.lock);
    budget.free += taken;
    budget.changed.notify_all();
    if (budget.free == budget.total) return false;
    const std::uint64_t seen = budget.releases;
    budget.changed.wait(guard, [&] { return budget.releases != seen; });
    return true;
}

}  // namespace vormex::cli

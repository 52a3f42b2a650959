// Threads and memory, as xz's hardware.c: how many workers a run takes, how
// many threads each file may use, and the memory budget that the workers
// code within.
#ifndef VORMEX_CLI_HARDWARE_H
#define VORMEX_CLI_HARDWARE_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "cli/args.h"

namespace vormex::cli {

// The threads asked for (-T, -j; 0 for one per processor), no more than the
// processors.
unsigned threadCount(const Options& options);

// The workers for `tasks` files: no more than `threads`, the files and what
// the open-file limit allows, at least one.
unsigned workerCount(unsigned threads, std::size_t tasks);

// What `workers` may code with at once: the memory available (the smallest
// of the system's, the cgroup's and the address space's), lowered by -M,
// less what each worker takes for itself.
std::uint64_t memoryBudget(const Options& options, unsigned workers);

// Lets the C library keep the memory a file's coding frees for the next
// file, up to what the budget keeps back for each worker's heap arena,
// instead of giving it back to the system and faulting it in again for
// every file. Once, before the workers start; nothing where the C library
// has no such setting.
void keepFreedMemory();

// The budget while the workers share it. A file takes what coding it needs
// and gives it back; one that needs more than the whole budget waits to run
// alone.
struct MemoryBudget {
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t total = 0;
    std::uint64_t free = 0;
    std::uint64_t releases = 0;  // how often memory was given back
};

void setUpBudget(MemoryBudget& budget, std::uint64_t total);

// Takes `need` bytes, waiting while other files hold them; what was taken,
// for releaseMemory.
std::uint64_t takeMemory(MemoryBudget& budget, std::uint64_t need);
void releaseMemory(MemoryBudget& budget, std::uint64_t taken);

// After a coding found no memory: gives back `taken` and waits until some
// other file gives back its own; false at once when no other file holds
// any, for then a second try cannot fare better.
bool releaseAndWaitForMemory(MemoryBudget& budget, std::uint64_t taken);

}  // namespace vormex::cli

#endif

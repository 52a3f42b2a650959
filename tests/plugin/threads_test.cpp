// The host may run extractions, tests and packings in several threads at
// once when GetBackgroundFlags says so (Double Commander does): the table of
// open archives must give every archive its own slot, and each packing must
// report its progress to the callback that its own thread set, under its own
// source's name. Shared by the direct and the loaded tests; built where the
// module packs.
#ifdef VORMEX_PACKING

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plugin/packing.h"
#include "tests/plugin/scratch.h"
#include "tests/plugin/wcx_functions.h"
#include "tests/support/cruncher.h"
#include "vormex/decrunch.h"

namespace plugintest {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kThreads = 8;
constexpr int kRounds = 12;
constexpr int kListings = 40;

void* const kNoArchive = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

// What one thread's packing callback saw: the bytes reported and the calls
// that came under another name or from another thread.
struct Seen {
    std::string expectedName;
    std::thread::id owner;
    std::atomic<uint64_t> bytes{0};
    std::atomic<int> strangers{0};
};
std::array<Seen, kThreads> seen;

// One callback function a thread, so that a callback given to the wrong
// packing shows.
template <std::size_t Thread>
int VORMEX_API countProgress(char* fileName, int size) {
    Seen& mine = seen[Thread];
    if (std::this_thread::get_id() != mine.owner || fileName == nullptr ||
        mine.expectedName != fileName) {
        mine.strangers.fetch_add(1);
    }
    if (size > 0) mine.bytes.fetch_add(static_cast<uint64_t>(size));
    return 1;
}

template <std::size_t... Thread>
constexpr std::array<tProcessDataProc, kThreads> callbacksOf(std::index_sequence<Thread...>) {
    return {countProgress<Thread>...};
}
constexpr auto kCallbacks = callbacksOf(std::make_index_sequence<kThreads>{});

// The name of a thread's folder and files.
std::string ownName(std::size_t thread) {
    std::string name = std::to_string(thread);
    name.insert(0, 1, 't');
    return name;
}

std::string listOf(const std::string& name) {
    std::string list = name;
    list += '\0';
    list += '\0';
    return list;
}

// The failures one thread met, as text; empty when every result was right.
std::string runOneThread(std::size_t thread, const ScratchDir& dir, std::barrier<>& together) {
    std::string failures;
    const auto fail = [&](int round, const std::string& what) {
        if (failures.size() < 400) {
            failures += "thread " + std::to_string(thread) + " round " + std::to_string(round) +
                        ": " + what + "\n";
        }
    };
    const std::string own = ownName(thread);
    const fs::path folder = dir.path / own;
    // A text of the thread's own; its start is no crunched file's magic,
    // which packing would refuse.
    std::vector<uint8_t> data =
        sampleBytes(20000 + 977 * thread, 40u + static_cast<unsigned>(thread));
    data.insert(data.begin(), own.begin(), own.end());
    const std::string archive = writeCrunched((folder / (own + ".pp")).string(), data);
    const std::string source = (folder / ("src-" + own)).string();
    writeFile(source, data);
    Seen& mine = seen[thread];
    mine.owner = std::this_thread::get_id();
    mine.expectedName = source;

    tOpenArchiveData open{};
    open.ArcName = const_cast<char*>(archive.c_str());
    for (int round = 0; round < kRounds; ++round) {
        // Listing, as a host lists while others extract: the entry is this
        // thread's each time.
        for (int listing = 0; listing < kListings; ++listing) {
            void* listed = wcx().openArchive(&open);
            tHeaderData header{};
            if (listed == nullptr || wcx().readHeader(listed, &header) != 0 ||
                std::string(header.FileName).find(own) == std::string::npos) {
                fail(round, "listing " + std::to_string(listing) + " gave another entry");
            }
            if (wcx().closeArchive(listed) != 0) fail(round, "closing a listing failed");
        }
        // Extracting: the entry's bytes are this thread's.
        void* handle = wcx().openArchive(&open);
        if (handle == nullptr) fail(round, "open failed with " + std::to_string(open.OpenResult));
        tHeaderData header{};
        if (wcx().readHeader(handle, &header) != 0) fail(round, "no header");
        const std::string entry = header.FileName;
        if (entry.find(own) == std::string::npos) fail(round, "the entry of another: " + entry);
        if (header.UnpSize != static_cast<int>(data.size())) fail(round, "a wrong size");
        const std::string out = (folder / ("out-" + std::to_string(round))).string();
        const std::string outFolder = folder.string();
        const std::string outName = "out-" + std::to_string(round);
        if (wcx().processFile(handle, PK_EXTRACT, const_cast<char*>(outFolder.c_str()),
                              const_cast<char*>(outName.c_str())) != 0) {
            fail(round, "extraction failed");
        } else if (readFile(out) != data) {
            fail(round, "extracted other bytes");
        }
        if (wcx().closeArchive(handle) != 0) fail(round, "close failed");
        fs::remove(out);

        // Packing with this thread's callback: every thread sets its own
        // before any of them packs, as a host's threads may.
        wcx().setProcessDataProc(kNoArchive, reinterpret_cast<void*>(kCallbacks[thread]));
        together.arrive_and_wait();
        const std::string packed = (folder / ("packed-" + std::to_string(round) + ".pp")).string();
        const std::string list = listOf("src-" + own);
        const std::string srcFolder =
            folder.string() + static_cast<char>(fs::path::preferred_separator);
        mine.bytes = 0;
        const int result = wcx().packFiles(const_cast<char*>(packed.c_str()), nullptr,
                                           const_cast<char*>(srcFolder.c_str()),
                                           const_cast<char*>(list.c_str()), 0);
        if (result != 0) {
            fail(round, "packing failed with " + std::to_string(result));
            continue;
        }
        if (mine.bytes != data.size()) {
            fail(round, "progress of " + std::to_string(mine.bytes.load()) + " bytes");
        }
        uint8_t* decrunched = nullptr;
        uint32_t size = 0;
        if (ppLoadFile(packed.c_str(), &decrunched, &size) != 0) {
            fail(round, "the archive does not decrunch");
        } else if (std::vector<uint8_t>(decrunched, decrunched + size) != data) {
            fail(round, "the archive holds other bytes");
        }
        ppFreeBuffer(decrunched, size);
        fs::remove(packed);
    }
    wcx().setProcessDataProc(kNoArchive, nullptr);
    return failures;
}

TEST(Threads, TheModuleSaysOperationsMayRunAtOnce) {
    EXPECT_EQ(wcx().getBackgroundFlags(), BACKGROUND_UNPACK | BACKGROUND_PACK);
}

TEST(Threads, ExtractionsAndPackingsAtOnceGiveEveryResultRight) {
    ScratchDir dir;
    for (std::size_t thread = 0; thread < kThreads; ++thread) {
        fs::create_directories(dir.path / ownName(thread));
        seen[thread].strangers = 0;
    }
    std::array<std::string, kThreads> failures;
    std::barrier together(static_cast<std::ptrdiff_t>(kThreads));
    std::vector<std::thread> threads;
    for (std::size_t thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back(
            [&, thread] { failures[thread] = runOneThread(thread, dir, together); });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t thread = 0; thread < kThreads; ++thread) {
        EXPECT_EQ(failures[thread], "");
        EXPECT_EQ(seen[thread].strangers.load(), 0)
            << "thread " << thread << "'s callback was called for another packing";
    }
    // Every archive was closed: the table takes as many as before.
    std::vector<void*> handles;
    const std::string path = writeCrunched(dir.file("last.pp"), sampleBytes(100, 3));
    for (int i = 0; i < 20; ++i) {
        tOpenArchiveData open{};
        open.ArcName = const_cast<char*>(path.c_str());
        handles.push_back(wcx().openArchive(&open));
        EXPECT_NE(handles.back(), nullptr) << "slot " << i;
    }
    for (void* handle : handles) {
        if (handle != nullptr) {
            EXPECT_EQ(wcx().closeArchive(handle), 0);
        }
    }
}

}  // namespace
}  // namespace plugintest

#endif

#include "cli/signals.h"

#include <atomic>
#include <cstring>
#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace vormex::cli {

namespace {

enum SlotState { kIdle, kCreating, kOpen };

struct TempSlot {
    std::atomic<int> state{kIdle};
    files::PathChar path[kTempPathCapacity];
};

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots lock-free");

// Set once before any handler is installed and never changed afterwards.
TempSlot* gSlots = nullptr;
unsigned gSlotCount = 0;
std::atomic<int> gInterrupted{0};

void removeTempFile(const files::PathChar* path) {
#ifdef _WIN32
    // The console handler runs on a thread of its own, not inside a signal.
    files::removeFile(path);
#else
    unlink(path);
#endif
}

// The work of the handler: no file is created after the flag is seen, a
// creation under way is waited out, and every file that exists is removed.
void removeTempFiles() {
    gInterrupted.store(1);
    for (unsigned i = 0; i < gSlotCount; ++i) {
        TempSlot& slot = gSlots[i];
        int state;
        while ((state = slot.state.load()) == kCreating) {
        }
        if (state == kOpen) removeTempFile(slot.path);
    }
}

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    removeTempFiles();
    return FALSE;  // the default handler ends the process
}
#else
// SIGPIPE comes only from the main thread's writes to the standard streams:
// the reader has gone, so the run ends as it would have, without its
// temporary files.
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void onSignal(int signalNumber) {
    removeTempFiles();
    signal(signalNumber, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signalNumber);
}
#endif

}  // namespace

bool setUpInterruptHandling(unsigned count) {
    gSlots = new (std::nothrow) TempSlot[count];
    if (gSlots == nullptr) return false;
    gSlotCount = count;
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    for (int signalNumber : kInterruptSignals) {
        struct sigaction action {};
        // A signal that the caller chose to ignore stays ignored, as in
        // other tools run in the background.
        if (sigaction(signalNumber, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
            continue;
        }
        action = {};
        action.sa_handler = onSignal;
        sigfillset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
#endif
    return true;
}

bool blockInterrupts(bool blocked) {
#ifdef _WIN32
    (void)blocked;
    return false;
#else
    sigset_t signals, before;
    sigemptyset(&signals);
    for (int signalNumber : kInterruptSignals) sigaddset(&signals, signalNumber);
    pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &signals, &before);
    return sigismember(&before, SIGINT) == 1;
#endif
}

bool beginTempFile(unsigned slot, const files::PathChar* path) {
    std::size_t length = 0;
    while (path[length] != files::PathChar(0)) ++length;
    if (slot >= gSlotCount || length >= kTempPathCapacity) return false;
    TempSlot& entry = gSlots[slot];
    std::memcpy(entry.path, path, (length + 1) * sizeof(files::PathChar));
    entry.state.store(kCreating);
    if (gInterrupted.load() != 0) {
        entry.state.store(kIdle);
        return false;
    }
    return true;
}

void tempFileCreated(unsigned slot, bool created) {
    gSlots[slot].state.store(created ? kOpen : kIdle);
}

void endTempFile(unsigned slot) {
    gSlots[slot].state.store(kIdle);
}

bool runInterrupted() {
    return gInterrupted.load() != 0;
}

}  // namespace vormex::cli

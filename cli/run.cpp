// The loop over the file arguments, shared by both programs.
//
// The operands become a list of tasks (a folder under -r becomes the files
// it holds). Worker threads take the tasks in order and carry each through
// to its end: open, read, code, write the output file. Each leaves a result
// record; the main thread prints the records strictly in the order of the
// tasks and writes standard output itself, so messages and bytes come out
// as with one job; with one job the main thread does the work itself. The
// workers are no more than the processors, the files and the open-file
// limit allow, and code at once only what fits in half the machine's memory.
//
// Two tasks that touch the same file, as one's output and the other's source
// or output, run in the order of the arguments: the later one waits for the
// earlier before it opens anything. Files are compared by identity, not by
// spelling: the folder's device and inode (volume and file index) with the
// name in it, so "a.pp" and "./a.pp" are one file. A run never replaces an
// output that it wrote itself: the files written are remembered by identity
// and a later file that would replace one is refused.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/files.h"
#include "cli/message.h"
#include "cli/paths.h"
#include "cli/program.h"
#include "cli/signals.h"
#include "cli/sys.h"

namespace vormex::cli {

namespace {

constexpr const char* kStdinName = "(stdin)";
// Under -c the workers run at most this many files ahead of the printing,
// which bounds the coded data held in memory whatever -j.
constexpr std::size_t kStdoutAhead = 4;
// Each worker holds at most a source and a temporary file open.
constexpr unsigned kDescriptorsPerWorker = 2;

struct Task {
    std::string name;  // the path, or "(stdin)"
    bool fromStdin = false;
    bool fromWalk = false;             // files the coder does not take are passed over silently
    Outcome early;                     // a failure met while gathering
    std::string output;                // the output file; empty when there is none
    std::vector<std::size_t> waitFor;  // earlier tasks that touch the same files
};

struct Result {
    Outcome outcome;
    std::string detail;
    std::string output;  // the output file; empty for standard output
    bool skipped = false;
    Info info;
    Buffer data;  // for standard output, written by the main thread
};

struct Run {
    const Program& program;
    const Coder& coder;
    const Options& options;
    std::string tempPrefix;

    std::mutex lock;
    std::condition_variable changed;
    std::size_t nextTask = 0;
    std::size_t printed = 0;
    std::size_t window = 0;  // how far the workers may run ahead of the printing
    std::vector<Result> results;
    std::vector<char> ready;
    std::map<sys::FileId, std::size_t> written;  // outputs of this run, by identity
    std::uint64_t memoryBudget = 0;              // what the workers may code with at once
    std::uint64_t memoryFree = 0;
};

// Takes `need` bytes of the run's memory budget, waiting while other files
// hold it; a file that needs more than the whole budget waits to run alone.
// Returns what was taken, for releaseMemory.
std::uint64_t takeMemory(Run& run, std::uint64_t need) {
    std::unique_lock<std::mutex> guard(run.lock);
    run.changed.wait(guard,
                     [&] { return run.memoryFree >= need || run.memoryFree == run.memoryBudget; });
    const std::uint64_t taken = std::min(need, run.memoryFree);
    run.memoryFree -= taken;
    return taken;
}

void releaseMemory(Run& run, std::uint64_t taken) {
    std::lock_guard<std::mutex> guard(run.lock);
    run.memoryFree += taken;
    run.changed.notify_all();
}

// Which file a path names, for comparing paths: its folder's identity and
// its last component (without regard to case on Windows), or its spelling
// when the folder cannot be looked at.
struct FileKey {
    bool byIdentity = false;
    sys::FileId folder;
    std::string name;
    friend auto operator<=>(const FileKey&, const FileKey&) = default;
};

// The identities of the folders looked at so far, by spelling: the files of
// one folder share a look.
using FolderIds = std::map<std::string, std::pair<int, sys::FileId>>;

FileKey keyOf(const std::string& path, FolderIds& folders) {
    const std::size_t start = nameStart(path);
    const std::string folder = start == 0 ? std::string(".") : path.substr(0, start);
    FileKey key;
    key.name = path.substr(start);
    if (kHostPathRules.windowsForms) {
        for (char& c : key.name) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    auto [known, added] = folders.try_emplace(folder);
    if (added) {
        sys::FileInfo info;
        known->second = {sys::statPath(folder, true, info), info.id};
    }
    if (known->second.first == 0) {
        key.byIdentity = true;
        key.folder = known->second.second;
    } else {
        key.name = path;
    }
    return key;
}

void walkInto(const std::string& folder, std::vector<Task>& tasks) {
    std::vector<sys::FolderEntry> entries;
    if (const int error = sys::listFolder(folder, entries); error != 0) {
        Task failed;
        failed.name = folder;
        failed.early = {kFailOpen, error};
        tasks.push_back(std::move(failed));
        return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const sys::FolderEntry& a, const sys::FolderEntry& b) { return a.name < b.name; });
    for (const sys::FolderEntry& entry : entries) {
        const std::string path = joinPath(folder, entry.name);
        if (entry.kind == sys::kFolder) {
            walkInto(path, tasks);
        } else if (entry.kind == sys::kRegular) {
            Task found;
            found.name = path;
            found.fromWalk = true;
            tasks.push_back(std::move(found));
        }
    }
}

bool writesStandardOutput(const Options& options, const Task& task) {
    return options.mode == Mode::kStdout || (options.mode == Mode::kWrite && task.fromStdin);
}

void gatherTasks(Run& run, std::vector<Task>& tasks) {
    const Options& options = run.options;
    for (const std::string& operand : options.files) {
        sys::FileInfo info;
        if (operand == "-") {
            Task task;
            task.name = kStdinName;
            task.fromStdin = true;
            tasks.push_back(std::move(task));
        } else if (options.recursive && sys::statPath(operand, true, info) == 0 &&
                   info.kind == sys::kFolder) {
            walkInto(operand, tasks);
        } else {
            Task task;
            task.name = operand;
            tasks.push_back(std::move(task));
        }
    }
    // The last task that touched each file.
    std::map<FileKey, std::size_t> touched;
    FolderIds folders;
    const FileKey stdinKey{false, {}, std::string(1, '\0')};
    for (std::size_t index = 0; index < tasks.size(); ++index) {
        Task& task = tasks[index];
        if (task.early.failure != kFailNone) continue;
        std::vector<FileKey> keys;
        if (task.fromStdin) {
            keys.push_back(stdinKey);
        } else if (options.mode == Mode::kWrite) {
            task.output = outputPathFor(task.name, options.outputDir, run.coder.outputName);
            keys.push_back(keyOf(task.name, folders));
            keys.push_back(keyOf(task.output, folders));
        }
        for (const FileKey& key : keys) {
            const auto [known, added] = touched.try_emplace(key, index);
            if (!added) {
                if (known->second != index) task.waitFor.push_back(known->second);
                known->second = index;
            }
        }
    }
}

void waitUntilDone(Run& run, std::size_t index) {
    std::unique_lock<std::mutex> guard(run.lock);
    run.changed.wait(guard, [&] { return run.ready[index] != 0; });
}

Outcome admitThroughCoder(const void* context, const unsigned char* head, std::size_t length,
                          std::uint64_t& limit) {
    const Run& run = *static_cast<const Run*>(context);
    return run.coder.admit(run.options, head, length, limit);
}

// Checks the output's place before coding: a folder, a file of this run, or
// an existing file without -f.
Outcome checkOutputPlace(Run& run, const std::string& output, std::string& detail,
                         const std::vector<Task>& tasks) {
    sys::FileInfo existing;
    if (sys::statPath(output, false, existing) != 0) return {};
    if (existing.kind == sys::kFolder) return {kFailOutputFolder, 0};
    {
        std::lock_guard<std::mutex> guard(run.lock);
        if (const auto found = run.written.find(existing.id); found != run.written.end()) {
            detail = tasks[found->second].name;
            return {kFailWrittenFrom, 0};
        }
    }
    return run.options.force ? Outcome{} : Outcome{kFailExists, 0};
}

void runTask(Run& run, const std::vector<Task>& tasks, std::size_t index, unsigned slot,
             Result& result) {
    const Task& task = tasks[index];
    const Options& options = run.options;
    const Coder& coder = run.coder;
    if (task.early.failure != kFailNone) {
        result.outcome = task.early;
        return;
    }
    for (std::size_t earlier : task.waitFor) waitUntilDone(run, earlier);

    const bool toStdout = writesStandardOutput(options, task);
    if (toStdout && options.mode != Mode::kTest && options.mode != Mode::kList &&
        sys::isTerminal(sys::standardHandle(1)) &&
        !(coder.forceWritesTerminal ? options.force : options.mode == Mode::kStdout)) {
        result.outcome = {kFailTerminalOut, 0};
        result.detail = coder.terminalOutput;
        return;
    }

    sys::Handle handle = sys::kNoHandle;
    if (task.fromStdin) {
        handle = sys::standardHandle(0);
        if (coder.terminalInput != nullptr && sys::isTerminal(handle)) {
            result.outcome = {kFailTerminalIn, 0};
            result.detail = coder.terminalInput;
            return;
        }
    } else if (const int error = openReadRetrying(task.name, options.force, handle); error != 0) {
        result.outcome = {sys::isLinkError(error) ? kFailSymbolicLink : kFailOpen, error};
        return;
    }
    struct Closer {
        sys::Handle handle;
        bool own;
        ~Closer() {
            if (own) sys::closeHandle(handle);
        }
    } closer{handle, !task.fromStdin};

    sys::FileInfo info;
    if (const int error = sys::statHandle(handle, info); error != 0) {
        result.outcome = {kFailRead, error};
        return;
    }
    if (info.kind == sys::kFolder) {
        result.outcome = {kFailDirectory, 0};
        result.detail = coder.folderReason;
        return;
    }
    const bool stream = info.kind != sys::kRegular;
    if (stream) {
        // A FIFO or device named as a source is read only where the user
        // asked for a stream; standard input always is.
        if (!task.fromStdin && options.mode == Mode::kWrite) {
            result.outcome = {kFailNotRegular, 0};
            return;
        }
        sys::setBlocking(handle);
    }

    Buffer input;
    const InputGate gate{admitThroughCoder, &run, coder.tooLarge};
    if (options.mode == Mode::kList && !stream) {
        result.outcome = readHeadAndTail(handle, info, coder.listTail, input);
        if (result.outcome.failure == kFailNone && input.size >= kHeadLength) {
            std::uint64_t limit = 0;
            result.outcome = coder.admit(options, input.data(), kHeadLength, limit);
        }
    } else {
        result.outcome = readInput(handle, info, gate, input);
    }
    if (result.outcome.failure == coder.passOver && task.fromWalk) {
        result.outcome = {};
        result.skipped = true;
        return;
    }
    if (result.outcome.failure != kFailNone) return;
    const std::uint64_t inputSize = stream ? input.size : info.size;
    result.outcome = coder.inspect(options, input, inputSize, result.info);
    if (result.outcome.failure != kFailNone || options.mode == Mode::kList) return;

    const bool toFile = !toStdout && options.mode != Mode::kTest;
    if (toFile) {
        result.output = task.output;
        // Spares the coding; the rename checks again.
        result.outcome = checkOutputPlace(run, result.output, result.detail, tasks);
        if (result.outcome.failure != kFailNone) return;
    }
    Buffer coded;
    const std::uint64_t taken = takeMemory(run, coder.workingMemory(options, result.info));
    result.outcome = coder.code(options, input, result.info, coded);
    releaseMemory(run, taken);
    if (result.outcome.failure != kFailNone || options.mode == Mode::kTest) return;
    if (!toFile) {
        result.data = std::move(coded);
        return;
    }
    sys::FileId writtenId;
    const OutputFile output{&result.output, &run.tempPrefix, options.force,
                            stream ? nullptr : &info, slot};
    result.outcome = writeOutputFile(output, coded.data(), coded.size, writtenId);
    if (result.outcome.failure == kFailNone) {
        std::lock_guard<std::mutex> guard(run.lock);
        run.written.emplace(writtenId, index);
    }
}

// runTask, with a failure to allocate anywhere in it the file's failure.
Result runTaskCaught(Run& run, const std::vector<Task>& tasks, std::size_t index, unsigned slot) {
    Result result;
    try {
        runTask(run, tasks, index, slot, result);
    } catch (...) {
        result = {};
        result.outcome = {kFailNoMemory, 0};
    }
    return result;
}

void work(Run& run, const std::vector<Task>& tasks, unsigned slot) {
    std::unique_lock<std::mutex> guard(run.lock);
    for (;;) {
        run.changed.wait(guard, [&] {
            return run.nextTask >= tasks.size() || run.nextTask < run.printed + run.window;
        });
        if (run.nextTask >= tasks.size()) return;
        const std::size_t index = run.nextTask++;
        guard.unlock();
        Result result = runTaskCaught(run, tasks, index, slot);
        guard.lock();
        run.results[index] = std::move(result);
        run.ready[index] = 1;
        run.changed.notify_all();
    }
}

// Text for the user on standard output (1) or standard error (2).
bool say(int stream, const std::string& text) {
    return sys::writeText(sys::standardHandle(stream), text) == 0;
}

// Prints one result; false when the file failed.
bool report(Run& run, const Task& task, Result& result, Info& totals, unsigned& listed) {
    const Options& options = run.options;
    const Coder& coder = run.coder;
    if (result.outcome.failure == kFailNone && result.data.size > 0) {
        if (const int error =
                writeAll(sys::standardHandle(1), result.data.data(), result.data.size);
            error != 0) {
            result.outcome = {kFailWrite, error > 0 ? error : 0};
        }
    }
    if (result.outcome.failure != kFailNone) {
        say(2, failureMessage(run.program.name, task.name, result.outcome, result.output,
                              result.detail));
        return false;
    }
    if (result.skipped) {
        if (options.verbosity > 1) {
            const std::string line =
                failureMessage(run.program.name, task.name, {coder.passOver, 0}, "", "");
            say(2, line.substr(0, line.size() - 1) + ", passed over\n");
        }
        return true;
    }
    switch (options.mode) {
        case Mode::kList:
            say(1, coder.listLine(task.name, result.info));
            totals.inputSize += result.info.inputSize;
            totals.outputSize += result.info.outputSize;
            ++listed;
            break;
        case Mode::kTest:
            if (options.verbosity > 1) say(1, task.name + ": OK\n");
            break;
        default:
            if (options.verbosity > 1) {
                say(2, coder.note(run.program.name, task.name, result.info, result.output));
            }
            break;
    }
    return true;
}

unsigned workerCount(const Options& options, std::size_t tasks) {
    const unsigned processors = sys::processorCount();
    unsigned jobs = options.jobs != 0 ? options.jobs : processors;
    jobs = std::min(jobs, processors);
    jobs = std::min(jobs, std::max(1u, sys::descriptorRoom() / kDescriptorsPerWorker));
    if (jobs > tasks) jobs = tasks == 0 ? 1 : static_cast<unsigned>(tasks);
    return std::max(jobs, 1u);
}

int runFiles(const Program& program, const Options& options) {
    Run run{program, program.coderFor(options), options, {}, {}, {}, 0, 0, 0, {}, {}, {}, 0, 0};
    // Half the machine, or 1 GiB when its size is unknown.
    const std::uint64_t memory = sys::physicalMemory();
    run.memoryBudget = memory != 0 ? memory / 2 : std::uint64_t{1} << 30;
    run.memoryFree = run.memoryBudget;
    run.tempPrefix = std::string(".") + program.name + "-" + std::to_string(sys::processId()) + "-";
    std::vector<Task> tasks;
    gatherTasks(run, tasks);

    const unsigned jobs = workerCount(options, tasks.size());
    if (!setUpInterruptHandling(jobs)) {
        say(2, failureMessage(program.name, program.name, {kFailNoMemory, 0}, "", ""));
        return 1;
    }
    run.window = options.mode == Mode::kStdout ? kStdoutAhead : tasks.size();
    run.results.resize(tasks.size());
    run.ready.assign(tasks.size(), 0);

    // One job runs on the main thread, with no hand-over between threads.
    std::vector<std::thread> workers;
    if (jobs > 1) {
        blockInterrupts(true);
        try {
            for (unsigned slot = 0; slot < jobs; ++slot) {
                workers.emplace_back(work, std::ref(run), std::cref(tasks), slot);
            }
        } catch (...) {
            // Fewer workers than asked for still finish the tasks.
        }
        blockInterrupts(false);
        if (workers.empty()) {
            say(2, usageMessage(program.name, "cannot start a worker thread"));
            return 1;
        }
    }

    bool allSucceeded = true;
    if (options.mode == Mode::kList && options.verbosity > 0) {
        allSucceeded = say(1, run.coder.listHeading());
    }
    Info totals;
    unsigned listed = 0;
    for (std::size_t index = 0; index < tasks.size(); ++index) {
        Result result;
        if (workers.empty()) {
            result = runTaskCaught(run, tasks, index, 0);
            run.ready[index] = 1;
        } else {
            std::unique_lock<std::mutex> guard(run.lock);
            run.changed.wait(guard, [&] { return run.ready[index] != 0; });
            result = std::move(run.results[index]);
            run.printed = index + 1;
            run.changed.notify_all();
        }
        if (!report(run, tasks[index], result, totals, listed)) allSucceeded = false;
    }
    for (std::thread& worker : workers) worker.join();

    if (options.mode == Mode::kList && tasks.size() > 1 &&
        !say(1, run.coder.listTotals(totals, listed))) {
        allSucceeded = false;
    }
    return allSucceeded ? 0 : 1;
}

// Help and version text; a failure to write them is a failure of the run.
int printAndExit(const Program& program, const std::string& text) {
    const int error = sys::writeText(sys::standardHandle(1), text);
    if (error == 0) return 0;
    say(2, failureMessage(program.name, "(stdout)", {kFailWrite, error}, "", ""));
    return 1;
}

}  // namespace

std::vector<std::string> commandLine(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

int runProgram(const Program& program, const std::vector<std::string>& args) {
    Options options;
    std::string error;
    switch (parseArgs(program.options, args, options, error)) {
        case kArgsHelp:
            return printAndExit(program, program.help());
        case kArgsVersion:
            return printAndExit(program,
                                std::string(program.name) + " (vormex) " + VORMEX_VERSION + "\n");
        case kArgsBad:
            say(2, usageMessage(program.name, error));
            return 1;
        default:
            break;
    }
    if (options.files.empty()) options.files.push_back("-");
    try {
        return runFiles(program, options);
    } catch (...) {
        say(2, failureMessage(program.name, program.name, {kFailNoMemory, 0}, "", ""));
        return 1;
    }
}

}  // namespace vormex::cli

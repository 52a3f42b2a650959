// The loop over the file arguments, shared by both programs.
//
// The operands become a list of tasks (a folder under -r becomes the files
// it holds). Worker threads take the tasks in order and carry each through
// to its end: open, read, code, write the output file. Each leaves a result
// record; the main thread prints the records strictly in the order of the
// tasks and writes standard output itself, so messages and bytes come out
// as with one job; with one job the main thread does the work itself. The
// workers are no more than the threads asked for (-T), the processors, the
// files and the open-file limit allow, and code at once only what fits in
// the memory available (the smallest of the system's, the cgroup's and the
// address space's, or -M); a file that still finds no memory waits for
// another to finish and tries again, and fails only when it ran alone.
//
// Two tasks that touch the same file, as one's output and the other's source
// or output, run in the order of the arguments: the later one waits for the
// earlier before it opens anything. Files are compared by identity, not by
// spelling: the folder's device and inode (volume and file index) with the
// name in it, so "a.pp" and "./a.pp" are one file. A run never replaces an
// output that it wrote itself: the files written are remembered by identity
// and a later file that would replace one is refused.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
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
#include "cli/unpack.h"
#include "files/system.h"

namespace vormex::cli {

namespace {

constexpr const char* kStdinName = "(stdin)";
// Under -c the workers run at most this many files ahead of the printing,
// which bounds the coded data held in memory whatever -j.
constexpr std::size_t kStdoutAhead = 4;
// Each worker holds at most a source and a temporary file open.
constexpr unsigned kDescriptorsPerWorker = 2;
// What the memory budget keeps back for each worker's own stack and the C
// library's heap arena, which count against an address-space limit.
constexpr std::uint64_t kWorkerReserve = (sizeof(void*) == 8 ? 72u : 8u) << 20;
// The budget when the system tells nothing of its memory.
constexpr std::uint64_t kUnknownMemoryBudget = std::uint64_t{1} << 30;
// -v on a terminal redraws a file's progress this often.
constexpr auto kProgressInterval = std::chrono::seconds(1);

struct Task {
    std::string name;  // the path, or "(stdin)"
    bool fromStdin = false;
    bool fromWalk = false;              // files the coder does not take are passed over silently
    std::vector<std::string> relative;  // the source's folders below the folder walked
    Outcome early;                      // a failure met while gathering
    std::string output;                 // the output file; empty when there is none
    std::string outputFolder;           // the folder to check before the work: -o or the output's
    std::vector<std::size_t> waitFor;   // earlier tasks that touch the same files
};

struct Result {
    Outcome outcome;
    std::string detail;
    std::string output;  // the output file; empty for standard output
    bool skipped = false;
    unsigned metadataNotGiven = 0;  // files::Metadata bits the output lacks
    Info info;
    Buffer data;  // for standard output, written by the main thread
};

struct Run {
    Run(const Program& p, const Options& o, const void* s)
        : program(p), coder(p.coderFor(o, s)), options(o), settings(s) {}

    const Program& program;
    const Coder& coder;
    const Options& options;
    const void* settings;
    std::string tempPrefix;
    unsigned threadsPerFile = 1;
    bool showProgress = false;

    std::mutex lock;
    std::condition_variable changed;
    std::size_t nextTask = 0;
    std::size_t printed = 0;
    std::atomic<std::size_t> printing{0};  // the task whose result the main thread waits for
    std::size_t window = 0;                // how far the workers may run ahead of the printing
    std::vector<Result> results;
    std::vector<char> ready;
    std::map<files::FileId, std::size_t> written;  // outputs of this run, by identity
    std::uint64_t memoryBudget = 0;                // what the workers may code with at once
    std::uint64_t memoryFree = 0;
    std::uint64_t releases = 0;  // how often memory was given back

    // Standard error: a progress line being shown is cleared before
    // anything else is written.
    std::mutex errorLock;
    std::size_t progressWidth = 0;
    int outputError = 0;  // the first failure to write text to standard output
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
    ++run.releases;
    run.changed.notify_all();
}

// After a coding found no memory: gives back `taken` and waits until some
// other file gives back its own; false at once when no other file holds
// any, for then a second try cannot fare better.
bool releaseAndWaitForMemory(Run& run, std::uint64_t taken) {
    std::unique_lock<std::mutex> guard(run.lock);
    run.memoryFree += taken;
    run.changed.notify_all();
    if (run.memoryFree == run.memoryBudget) return false;
    const std::uint64_t seen = run.releases;
    run.changed.wait(guard, [&] { return run.releases != seen; });
    return true;
}

// Which file a path names, for comparing paths: its folder's identity and
// its last component (without regard to case on Windows), or its spelling
// when the folder cannot be looked at.
struct FileKey {
    bool byIdentity = false;
    files::FileId folder;
    std::string name;
    friend auto operator<=>(const FileKey&, const FileKey&) = default;
};

// The identities of the folders looked at so far, by spelling: the files of
// one folder share a look.
using FolderIds = std::map<std::string, std::pair<int, files::FileId>>;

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
        files::FileState info;
        known->second = {files::stateOfPath(files::nativePath(folder).c_str(), info, true),
                         info.id};
    }
    if (known->second.first == 0) {
        key.byIdentity = true;
        key.folder = known->second.second;
    } else {
        key.name = path;
    }
    return key;
}

void walkInto(const std::string& folder, const std::vector<std::string>& relative,
              std::vector<Task>& tasks) {
    std::vector<files::FolderEntry> entries;
    if (const int error = files::listFolder(files::nativePath(folder).c_str(), entries);
        error != 0) {
        Task failed;
        failed.name = folder;
        failed.early = {kFailOpen, error};
        tasks.push_back(std::move(failed));
        return;
    }
    std::sort(
        entries.begin(), entries.end(),
        [](const files::FolderEntry& a, const files::FolderEntry& b) { return a.name < b.name; });
    for (const files::FolderEntry& entry : entries) {
        const std::string path = joinPath(folder, entry.name);
        if (entry.kind == files::kFolder) {
            std::vector<std::string> below = relative;
            below.push_back(entry.name);
            walkInto(path, below, tasks);
        } else if (entry.kind == files::kRegular) {
            Task found;
            found.name = path;
            found.fromWalk = true;
            found.relative = relative;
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
        files::FileState info;
        if (operand == "-") {
            Task task;
            task.name = kStdinName;
            task.fromStdin = true;
            tasks.push_back(std::move(task));
        } else if (options.recursive &&
                   files::stateOfPath(files::nativePath(operand).c_str(), info, true) == 0 &&
                   info.kind == files::kFolder) {
            walkInto(operand, {}, tasks);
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
            const Work work{options, run.settings, 1, nullptr, nullptr};
            std::string relative;
            for (const std::string& folder : task.relative) relative = joinPath(relative, folder);
            const std::string name =
                run.coder.outputName(work, task.name.substr(nameStart(task.name)));
            task.output = outputPathFor(task.name, options.outputDir, relative, name);
            task.outputFolder = options.outputDir.empty()
                                    ? task.output.substr(0, nameStart(task.output))
                                    : options.outputDir;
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

struct GateContext {
    const Coder* coder;
    const Work* work;
};

Outcome admitThroughCoder(const void* context, const unsigned char* head, std::size_t length,
                          std::uint64_t& limit) {
    const GateContext& gate = *static_cast<const GateContext*>(context);
    return gate.coder->admit(*gate.work, head, length, limit);
}

// Text for the user on standard error, after the progress line if one is
// shown; a failure to write it cannot be told anywhere.
void sayError(Run& run, const std::string& text) {
    std::lock_guard<std::mutex> guard(run.errorLock);
    std::string clear;
    if (run.progressWidth > 0) {
        clear.append(1, '\r').append(run.progressWidth, ' ').append(1, '\r');
        run.progressWidth = 0;
    }
    files::writeText(files::standardHandle(2), clear + text);
}

// Text on standard output; the first failure is kept for the end of the
// run, and nothing more is tried after it.
void sayOutput(Run& run, const std::string& text) {
    if (run.outputError != 0) return;
    if (const int error = files::writeText(files::standardHandle(1), text); error != 0) {
        run.outputError = error;
    }
}

// -v on a terminal: the file's progress, redrawn about once a second while
// it is coded, for the file whose line comes next only, so that lines of
// files side by side do not mix.
struct ProgressView {
    Run* run;
    std::size_t index;
    const std::string* name;
    std::uint64_t total;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point shown;
    bool drawn;
};

std::string progressText(std::uint64_t done, std::uint64_t total, double seconds) {
    const double percent =
        total == 0 ? 100.0 : 100.0 * static_cast<double>(done) / static_cast<double>(total);
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    const bool mebibytes = rate >= 1024.0 * 1024.0;
    const auto whole = static_cast<unsigned long>(seconds);
    char text[96];
    std::snprintf(text, sizeof text, "%5.1f %%, %.1f %s, %lu:%02lu", percent,
                  mebibytes ? rate / (1024.0 * 1024.0) : rate / 1024.0,
                  mebibytes ? "MiB/s" : "KiB/s", whole / 60, whole % 60);
    return text;
}

bool onProgress(void* context, std::uint64_t done) {
    ProgressView& view = *static_cast<ProgressView*>(context);
    if (runInterrupted()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (view.drawn && now - view.shown < kProgressInterval) return true;
    Run& run = *view.run;
    if (run.printing.load() != view.index) return true;
    view.shown = now;
    view.drawn = true;
    const double seconds = std::chrono::duration<double>(now - view.start).count();
    const std::string line =
        fileLine(run.program.name, *view.name, progressText(done, view.total, seconds), "");
    std::lock_guard<std::mutex> guard(run.errorLock);
    const std::size_t pad = run.progressWidth > line.size() ? run.progressWidth - line.size() : 0;
    files::writeText(files::standardHandle(2), "\r" + line + std::string(pad, ' '));
    run.progressWidth = line.size();
    return true;
}

// Checks the output's place before coding: a folder, a file of this run, or
// an existing file without -f.
Outcome checkOutputPlace(Run& run, const std::string& output, std::string& detail,
                         const std::vector<Task>& tasks) {
    files::FileState existing;
    if (files::stateOfPath(files::nativePath(output).c_str(), existing, false) != 0) return {};
    if (existing.kind == files::kFolder) return {kFailOutputFolder, 0};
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
    const bool toFile = !toStdout && options.mode != Mode::kTest && options.mode != Mode::kList;
    if (toFile) {
        // The output's folder before any work: missing, not a folder, not
        // writable.
        if (const int error =
                files::checkWritableFolder(files::nativePath(task.outputFolder).c_str());
            error != 0) {
            result.output = task.output;
            result.outcome = {kFailWrite, error};
            return;
        }
    }
    if (toStdout && options.mode != Mode::kTest && options.mode != Mode::kList &&
        files::isTerminal(files::standardHandle(1)) &&
        !(coder.forceWritesTerminal ? options.force : options.mode == Mode::kStdout)) {
        result.outcome = {kFailTerminalOut, 0};
        result.detail = coder.terminalOutput;
        return;
    }

    files::Handle handle = files::kNoHandle;
    if (task.fromStdin) {
        handle = files::standardHandle(0);
        if (coder.terminalInput != nullptr && files::isTerminal(handle)) {
            result.outcome = {kFailTerminalIn, 0};
            result.detail = coder.terminalInput;
            return;
        }
    } else if (const int error = openReadRetrying(task.name, options.force || !toFile, handle);
               error != 0) {
        // A link is followed where nothing is written beside it, as by -c, -t and -l.
        result.outcome = {files::isLinkError(error) ? kFailSymbolicLink : kFailOpen, error};
        return;
    }
    struct Closer {
        files::Handle handle;
        bool own;
        ~Closer() {
            if (own) files::closeHandle(handle);
        }
    } closer{handle, !task.fromStdin};

    files::FileState info;
    if (const int error = files::stateOf(handle, info); error != 0) {
        // A standard input that says no more about itself (Wine's for a
        // file of the host) is read as a stream.
        if (!task.fromStdin) {
            result.outcome = {kFailRead, error};
            return;
        }
        info = {};
        info.kind = files::kOther;
    }
    if (info.kind == files::kFolder) {
        result.outcome = {kFailDirectory, 0};
        result.detail = coder.folderReason;
        return;
    }
    const bool stream = info.kind != files::kRegular;
    if (stream) {
        // A FIFO or device named as a source is read only where the user
        // asked for a stream; standard input always is.
        if (!task.fromStdin && options.mode == Mode::kWrite) {
            result.outcome = {kFailNotRegular, 0};
            return;
        }
        files::setBlocking(handle);
        if (const int error = files::waitForInput(handle); error != 0) {
            result.outcome = {kFailRead, error};
            return;
        }
    }

    ProgressView view{&run, index, &task.name, 0, std::chrono::steady_clock::now(), {}, false};
    const Work work{options, run.settings, run.threadsPerFile,
                    run.showProgress ? onProgress : nullptr, &view};
    Buffer input;
    const GateContext gateContext{&coder, &work};
    const InputGate gate{admitThroughCoder, &gateContext, coder.tooLarge};
    if (options.mode == Mode::kList && !stream) {
        result.outcome = readHeadAndTail(handle, info, kListTail, input);
        if (result.outcome.failure == kFailNone && input.size >= kHeadLength) {
            std::uint64_t limit = 0;
            result.outcome = coder.admit(work, input.data(), kHeadLength, limit);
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
    // Under -l a regular file's head and tail stand for its whole length.
    const std::uint64_t inputSize = options.mode == Mode::kList && !stream ? info.size : input.size;
    result.outcome = coder.inspect(work, input, inputSize, result.info);
    if (result.outcome.failure != kFailNone || options.mode == Mode::kList) return;

    if (toFile) {
        result.output = task.output;
        // Spares the coding; the rename checks again.
        result.outcome = checkOutputPlace(run, result.output, result.detail, tasks);
        if (result.outcome.failure != kFailNone) return;
    }
    Buffer coded;
    view.total = input.size;
    view.start = std::chrono::steady_clock::now();
    const std::uint64_t need = input.size + coder.workingMemory(work, result.info);
    for (;;) {
        const std::uint64_t taken = takeMemory(run, need);
        result.outcome = coder.code(work, input, result.info, coded);
        if (result.outcome.failure != kFailNoMemory) {
            releaseMemory(run, taken);
            break;
        }
        coded = {};
        if (!releaseAndWaitForMemory(run, taken)) break;
    }
    if (result.outcome.failure != kFailNone || options.mode == Mode::kTest) return;
    if (!toFile) {
        result.data = std::move(coded);
        return;
    }
    // -r -o: the source's folders below the walked one, made as needed.
    std::string folder = options.outputDir;
    for (const std::string& name :
         options.outputDir.empty() ? std::vector<std::string>{} : task.relative) {
        folder = joinPath(folder, name);
        if (const int error = files::createFolder(files::nativePath(folder).c_str()); error != 0) {
            result.outcome = {kFailWrite, error};
            return;
        }
    }
    files::FileId writtenId;
    const OutputFile output{&result.output, &run.tempPrefix, options.force,
                            stream ? nullptr : &info, slot};
    result.outcome =
        writeOutputFile(output, coded.data(), coded.size, writtenId, result.metadataNotGiven);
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

// What one result adds to the exit status.
enum Severity { kSound, kWarned, kFailed };

// Prints one result and says how it went.
Severity report(Run& run, const Task& task, Result& result, Info& totals, unsigned& listed) {
    const Options& options = run.options;
    const Coder& coder = run.coder;
    const char* program = run.program.name;
    if (result.outcome.failure == kFailNone && result.data.size > 0) {
        if (const int error =
                writeAll(files::standardHandle(1), result.data.data(), result.data.size);
            error != 0) {
            result.outcome = {kFailWrite, error > 0 ? error : 0};
        }
    }
    if (result.outcome.failure != kFailNone) {
        const bool warning = isWarning(result.outcome.failure);
        // -q keeps warnings back, as in gzip and xz; the status still tells.
        if (!warning || options.verbosity > 0) {
            sayError(run, failureMessage(program, task.name, result.outcome, result.output,
                                         result.detail));
        }
        return warning ? kWarned : kFailed;
    }
    if (result.skipped) {
        if (options.verbosity > 1) {
            sayError(run, fileLine(program, task.name,
                                   failureReason({coder.passOver, 0}, "", "") + ", passed over"));
        }
        return kSound;
    }
    Severity severity = kSound;
    if (result.metadataNotGiven != 0) {
        // Written whole, but not quite like its source: a warning, as in xz.
        if (options.verbosity > 0) {
            sayError(run, fileLine(program, task.name,
                                   metadataReason(result.metadataNotGiven, result.output)));
        }
        severity = kWarned;
    }
    switch (options.mode) {
        case Mode::kList:
            sayOutput(run, listLine(task.name, result.info, options.verbosity > 1));
            totals.inputSize += result.info.inputSize;
            totals.outputSize += result.info.outputSize;
            ++listed;
            break;
        case Mode::kTest:
            if (options.verbosity > 1) sayError(run, task.name + ": OK\n");
            break;
        default:
            if (options.verbosity > 1) {
                sayError(run, fileLine(program, task.name, coder.note(result.info, result.output)));
            }
            break;
    }
    return severity;
}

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

// What the workers may code with at once: the memory available, lowered by
// -M, less what each worker takes for itself.
std::uint64_t memoryBudget(const Options& options, unsigned workers) {
    std::uint64_t budget = files::availableMemory();
    std::uint64_t limit = options.memoryLimit;
    if (options.memoryPercent != 0) limit = files::physicalMemory() / 100 * options.memoryPercent;
    if (limit != 0) budget = budget != 0 ? std::min(budget, limit) : limit;
    if (budget == 0) budget = kUnknownMemoryBudget;
    const std::uint64_t reserve = std::min<std::uint64_t>(budget / 2, workers * kWorkerReserve);
    return budget - reserve;
}

int runFiles(const Program& program, const Options& options, const void* settings) {
    Run run(program, options, settings);
    run.tempPrefix =
        std::string(".") + program.name + "-" + std::to_string(files::processId()) + "-";
    std::vector<Task> tasks;
    gatherTasks(run, tasks);
    if (run.coder.oneStreamOutput != nullptr &&
        std::count_if(tasks.begin(), tasks.end(),
                      [&](const Task& task) { return writesStandardOutput(options, task); }) > 1) {
        sayError(run, usageMessage(program.name, run.coder.oneStreamOutput));
        return 1;
    }

    const unsigned threads = threadCount(options);
    const unsigned jobs = workerCount(threads, tasks.size());
    // The threads that the workers leave over go to the files themselves.
    run.threadsPerFile = std::max(1u, threads / jobs);
    run.memoryBudget = memoryBudget(options, jobs);
    run.memoryFree = run.memoryBudget;
    run.showProgress = options.verbosity > 1 && files::isTerminal(files::standardHandle(2)) &&
                       (options.mode == Mode::kWrite || options.mode == Mode::kStdout);
    if (!setUpInterruptHandling(jobs)) {
        sayError(run, programLine(program.name, "out of memory"));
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
            sayError(run, usageMessage(program.name, "cannot start a worker thread"));
            return 1;
        }
    }

    if (options.mode == Mode::kList && options.verbosity > 0)
        sayOutput(run, listHeading(options.verbosity > 1));
    Info totals;
    unsigned listed = 0;
    Severity worst = kSound;
    for (std::size_t index = 0; index < tasks.size(); ++index) {
        Result result;
        run.printing.store(index);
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
        worst = std::max(worst, report(run, tasks[index], result, totals, listed));
    }
    for (std::thread& worker : workers) worker.join();

    if (options.mode == Mode::kList && tasks.size() > 1) {
        sayOutput(run, listTotals(totals, listed, options.verbosity > 1));
    }
    sayError(run, "");  // clears a progress line that no message followed
    if (run.outputError != 0) {
        sayError(run,
                 programLine(program.name, "write error: " + files::errorText(run.outputError)));
        return 1;
    }
    return worst == kFailed ? 1 : worst == kWarned ? 2 : 0;
}

// Help and version text; a failure to write them is a failure of the run.
int printAndExit(const Program& program, const std::string& text) {
    const int error = files::writeText(files::standardHandle(1), text);
    if (error == 0) return 0;
    files::writeText(files::standardHandle(2),
                     programLine(program.name, "write error: " + files::errorText(error)));
    return 1;
}

}  // namespace

int runProgram(const Program& program, void* settings, const std::vector<std::string>& args) {
    Options options;
    std::string error;
    switch (parseArgs(program.options, args, options, settings, error)) {
        case kArgsHelp:
            return printAndExit(program, program.help());
        case kArgsVersion:
            return printAndExit(program,
                                std::string(program.name) + " (vormex) " + VORMEX_VERSION + "\n");
        case kArgsBad:
            files::writeText(files::standardHandle(2), usageMessage(program.name, error));
            return 1;
        default:
            break;
    }
    if (options.files.empty()) options.files.push_back("-");
    try {
        return runFiles(program, options, settings);
    } catch (...) {
        files::writeText(files::standardHandle(2), programLine(program.name, "out of memory"));
        return 1;
    }
}

}  // namespace vormex::cli

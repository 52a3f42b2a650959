// ppunpack: the loop over the file arguments.
//
// The operands become a list of tasks (a folder under -r becomes the files
// it holds; standard input is read here, once per "-"). Worker threads take
// the tasks in order and carry each through to its end: read, inspect,
// decode, and write the output file. Each leaves a result record; the main
// thread prints the records strictly in the order of the tasks and writes
// standard output itself, so messages and bytes come out as with one job.
// Under -c the workers may run at most a few tasks ahead of the printing,
// which bounds the decrunched data held in memory.
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ppunpack/args.h"
#include "ppunpack/coder.h"
#include "ppunpack/file_io.h"
#include "ppunpack/message.h"
#include "ppunpack/signals.h"

namespace {

constexpr std::size_t kNoTask = SIZE_MAX;

struct Task {
    std::string name;  // the path, or "(stdin)"
    bool fromStdin = false;
    bool fromWalk = false;               // plain files are passed over silently
    Outcome early;                       // a failure met while gathering
    std::size_t sameOutputAs = kNoTask;  // an earlier task with the same output file
    std::string detail;                  // its system text, if any
    std::vector<unsigned char> input;    // what standard input held
};

struct Result {
    Outcome outcome;
    std::string detail;
    std::string output;  // the output file; empty for standard output
    bool skipped = false;
    ImageInfo info;
    std::vector<unsigned char> data;  // for standard output, written by the main thread
};

bool writesStandardOutput(const Options& options, const Task& task) {
    return options.mode == Mode::kStdout || (options.mode == Mode::kDecrunch && task.fromStdin);
}

void gatherTasks(const Options& options, std::vector<Task>& tasks) {
    for (const std::string& operand : options.files) {
        Task task;
        if (operand == "-") {
            task.name = "(stdin)";
            task.fromStdin = true;
            task.early = readStandardInput(task.input);
        } else if (options.recursive && isFolder(operand)) {
            std::vector<WalkEntry> entries;
            walkFolder(operand, entries);
            for (WalkEntry& entry : entries) {
                Task found;
                found.name = entry.path;
                found.fromWalk = true;
                found.early = entry.outcome;
                found.detail = entry.detail;
                tasks.push_back(std::move(found));
            }
            continue;
        } else {
            task.name = operand;
        }
        tasks.push_back(std::move(task));
    }
    if (options.mode != Mode::kDecrunch) return;
    std::map<std::string, std::size_t> outputs;
    for (std::size_t index = 0; index < tasks.size(); ++index) {
        if (tasks[index].fromStdin) continue;
        const auto [known, added] =
            outputs.try_emplace(outputPathFor(tasks[index].name, options.outputDir), index);
        if (!added) {
            tasks[index].sameOutputAs = known->second;
            known->second = index;
        }
    }
}

struct Schedule {
    std::mutex lock;
    std::condition_variable changed;
    std::size_t nextTask = 0;
    std::size_t printed = 0;
    std::size_t window = 0;  // how far the workers may run ahead of the printing
    std::vector<Result> results;
    std::vector<char> ready;
};

void waitUntilDone(Schedule& schedule, std::size_t index) {
    std::unique_lock<std::mutex> guard(schedule.lock);
    schedule.changed.wait(guard, [&] { return schedule.ready[index] != 0; });
}

void runTask(const Options& options, const Task& task, unsigned slot, Schedule& schedule,
             Result& result) {
    if (task.early.failure != kFailNone) {
        result.outcome = task.early;
        result.detail = task.detail;
        return;
    }
    std::vector<unsigned char> read;
    if (!task.fromStdin) {
        result.outcome = readSource(task.name, read);
        if (result.outcome.failure == kFailNotCrunched && task.fromWalk) {
            result.outcome = {};
            result.skipped = true;
            return;
        }
        if (result.outcome.failure != kFailNone) return;
    }
    const std::vector<unsigned char>& image = task.fromStdin ? task.input : read;
    result.outcome = inspectImage(image, result.info);
    if (result.outcome.failure != kFailNone || options.mode == Mode::kList) return;

    const bool toFile = !writesStandardOutput(options, task) && options.mode != Mode::kTest;
    if (toFile) {
        result.output = outputPathFor(task.name, options.outputDir);
        // Spares the decoding; the rename checks again.
        if (!options.force && pathExists(result.output)) {
            result.outcome = {kFailExists, 0};
            return;
        }
    }
    std::vector<unsigned char> decoded;
    result.outcome = decodeImage(image, result.info, decoded);
    if (result.outcome.failure != kFailNone || options.mode == Mode::kTest) return;
    if (toFile) {
        // As with one job, the earlier of two files with one output comes
        // first: it keeps the name, or with -f is replaced.
        if (task.sameOutputAs != kNoTask) waitUntilDone(schedule, task.sameOutputAs);
        result.outcome =
            writeOutputFile(result.output, decoded.data(), decoded.size(), options.force, slot);
    } else {
        result.data = std::move(decoded);
    }
}

void work(const Options& options, const std::vector<Task>& tasks, Schedule& schedule,
          unsigned slot) {
    std::unique_lock<std::mutex> guard(schedule.lock);
    for (;;) {
        schedule.changed.wait(guard, [&] {
            return schedule.nextTask >= tasks.size() ||
                   schedule.nextTask < schedule.printed + schedule.window;
        });
        if (schedule.nextTask >= tasks.size()) return;
        const std::size_t index = schedule.nextTask++;
        guard.unlock();
        Result result;
        try {
            runTask(options, tasks[index], slot, schedule, result);
        } catch (...) {
            result = {};
            result.outcome = {kFailNoMemory, 0};
        }
        guard.lock();
        schedule.results[index] = std::move(result);
        schedule.ready[index] = 1;
        schedule.changed.notify_all();
    }
}

void printError(const std::string& text) {
    std::fflush(stdout);
    std::fputs(text.c_str(), stderr);
}

// Prints one result; false when the file failed.
bool report(const Options& options, const Task& task, Result& result, ListTotals& totals) {
    if (result.outcome.failure == kFailNone && !result.data.empty()) {
        std::fflush(stdout);
        result.outcome = writeStandardOutput(result.data.data(), result.data.size());
    }
    if (result.outcome.failure != kFailNone) {
        printError(failureMessage(task.name, result.outcome, result.output, result.detail));
        return false;
    }
    if (result.skipped) {
        if (options.verbosity > 1) printError(skippedNote(task.name));
        return true;
    }
    switch (options.mode) {
        case Mode::kList:
            std::fputs(listLine(task.name, result.info).c_str(), stdout);
            totals.decrunched += result.info.decrunchedSize;
            totals.crunched += result.info.crunchedSize;
            ++totals.files;
            break;
        case Mode::kTest:
            if (options.verbosity > 0) std::fputs(soundReport(task.name).c_str(), stdout);
            break;
        default:
            if (options.verbosity > 1) {
                printError(decrunchedNote(task.name, result.info, result.output));
            }
            break;
    }
    return true;
}

int run(const Options& options) {
    std::vector<Task> tasks;
    gatherTasks(options, tasks);

    unsigned jobs = options.jobs != 0 ? options.jobs : std::thread::hardware_concurrency();
    if (jobs == 0) jobs = 1;
    if (jobs > tasks.size()) jobs = tasks.empty() ? 1 : static_cast<unsigned>(tasks.size());
    if (!setUpInterruptHandling(jobs)) {
        printError(failureMessage("ppunpack", {kFailNoMemory, 0}, "", ""));
        return 1;
    }

    Schedule schedule;
    schedule.window =
        options.mode == Mode::kStdout ? 2 * static_cast<std::size_t>(jobs) : tasks.size();
    schedule.results.resize(tasks.size());
    schedule.ready.assign(tasks.size(), 0);

    std::vector<std::thread> workers;
    blockInterrupts(true);
    try {
        for (unsigned slot = 0; slot < jobs; ++slot) {
            workers.emplace_back(work, std::cref(options), std::cref(tasks), std::ref(schedule),
                                 slot);
        }
    } catch (...) {
        // Fewer workers than asked for still finish the tasks.
    }
    blockInterrupts(false);
    if (workers.empty()) {
        printError(usageMessage("cannot start a worker thread"));
        return 1;
    }

    if (options.mode == Mode::kList && options.verbosity > 0) {
        std::fputs(listHeading().c_str(), stdout);
    }
    bool allSucceeded = true;
    ListTotals totals;
    for (std::size_t index = 0; index < tasks.size(); ++index) {
        Result result;
        {
            std::unique_lock<std::mutex> guard(schedule.lock);
            schedule.changed.wait(guard, [&] { return schedule.ready[index] != 0; });
            result = std::move(schedule.results[index]);
            schedule.printed = index + 1;
            schedule.changed.notify_all();
        }
        if (!report(options, tasks[index], result, totals)) allSucceeded = false;
    }
    for (std::thread& worker : workers) worker.join();

    if (options.mode == Mode::kList && tasks.size() > 1) {
        std::fputs(listTotalsLine(totals).c_str(), stdout);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // The runtime's error number is not the system's on Windows.
#ifdef _WIN32
        const Outcome failed{kFailWrite, 0};
#else
        const Outcome failed{kFailWrite, errno};
#endif
        std::fputs(failureMessage("(stdout)", failed, "", "").c_str(), stderr);
        allSucceeded = false;
    }
    return allSucceeded ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    switch (parseArgs(argc, argv, options, error)) {
        case kArgsHelp:
            std::fputs(helpText().c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case kArgsVersion:
            std::fputs(versionText().c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case kArgsBad:
            std::fputs(usageMessage(error).c_str(), stderr);
            return 1;
        default:
            break;
    }
    if (options.files.empty()) options.files.push_back("-");
    try {
        return run(options);
    } catch (...) {
        std::fputs(failureMessage("ppunpack", {kFailNoMemory, 0}, "", "").c_str(), stderr);
        return 1;
    }
}

// The loop over the file arguments, shared by both programs (cli/run.h):
// the tasks gathered, the workers started, and each result printed in the
// order of the files, its standard output included; help and version.
#include "cli/run.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cli/hardware.h"
#include "cli/list.h"
#include "cli/message.h"
#include "cli/program.h"
#include "cli/signals.h"
#include "cli/tasks.h"
#include "files/system.h"

namespace vormex::cli {

namespace {

// Under -c the workers run at most this many files ahead of the printing,
// which bounds the coded data held in memory whatever -j.
constexpr std::size_t kStdoutAhead = 4;

void work(Run& run, const std::vector<Task>& tasks, unsigned slot) {
    std::unique_lock<std::mutex> guard(run.lock);
    for (;;) {
        run.changed.wait(guard, [&] {
            return run.nextTask >= tasks.size() || run.nextTask < run.printed + run.window;
        });
        if (run.nextTask >= tasks.size()) return;
        const std::size_t index = run.nextTask++;
        guard.unlock();
        Result result = runTask(run, tasks, index, slot);
        guard.lock();
        run.results[index] = std::move(result);
        run.ready[index] = 1;
        run.changed.notify_all();
    }
}

// What one result adds to the exit status.
enum Severity { kSound, kWarned, kFailed };

// Prints one result and says how it went.
Severity report(Run& run, const Task& task, Result& result, ListTotals& totals) {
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
            sayError(run.console, failureMessage(program, task.name, result.outcome, result.output,
                                                 result.detail));
        }
        return warning ? kWarned : kFailed;
    }
    if (result.skipped) {
        if (options.verbosity > 1) {
            sayError(run.console,
                     fileLine(program, task.name,
                              failureReason({coder.passOver, 0}, "", "") + ", passed over"));
        }
        return kSound;
    }
    Severity severity = kSound;
    if (result.metadataNotGiven != 0) {
        // Written whole, but not quite like its source: a warning, as in xz.
        if (options.verbosity > 0) {
            sayError(run.console, fileLine(program, task.name,
                                           metadataReason(result.metadataNotGiven, result.output)));
        }
        severity = kWarned;
    }
    switch (options.mode) {
        case Mode::kList:
            listFile(run.console, options, task.name, result.info, totals);
            break;
        case Mode::kTest:
            if (options.verbosity > 1) sayError(run.console, task.name + ": OK\n");
            break;
        default:
            if (options.verbosity > 1) {
                sayError(run.console,
                         fileLine(program, task.name, coder.note(result.info, result.output)));
            }
            break;
    }
    return severity;
}

int runFiles(const Program& program, const Options& options, const void* settings) {
    Run run(program, options, settings);
    run.tempPrefix =
        std::string(".") + program.name + "-" + std::to_string(files::processId()) + "-";
    const std::vector<Task> tasks = gatherTasks(options, settings, run.coder);
    if (run.coder.oneStreamOutput != nullptr &&
        std::count_if(tasks.begin(), tasks.end(),
                      [&](const Task& task) { return writesStandardOutput(options, task); }) > 1) {
        sayError(run.console, usageMessage(program.name, run.coder.oneStreamOutput));
        return 1;
    }

    const unsigned threads = threadCount(options);
    const unsigned jobs = workerCount(threads, tasks.size());
    // The threads that the workers leave over go to the files themselves.
    run.threadsPerFile = std::max(1u, threads / jobs);
    setUpBudget(run.memory, memoryBudget(options, jobs));
    run.showProgress = options.verbosity > 1 && files::isTerminal(files::standardHandle(2)) &&
                       (options.mode == Mode::kWrite || options.mode == Mode::kStdout);
    if (!setUpInterruptHandling(jobs)) {
        sayError(run.console, programLine(program.name, "out of memory"));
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
            sayError(run.console, usageMessage(program.name, "cannot start a worker thread"));
            return 1;
        }
    }

    if (options.mode == Mode::kList) listHeading(run.console, options);
    ListTotals totals;
    Severity worst = kSound;
    for (std::size_t index = 0; index < tasks.size(); ++index) {
        Result result;
        run.printing.store(index);
        if (workers.empty()) {
            result = runTask(run, tasks, index, 0);
            run.ready[index] = 1;
        } else {
            std::unique_lock<std::mutex> guard(run.lock);
            run.changed.wait(guard, [&] { return run.ready[index] != 0; });
            result = std::move(run.results[index]);
            run.printed = index + 1;
            run.changed.notify_all();
        }
        worst = std::max(worst, report(run, tasks[index], result, totals));
    }
    for (std::thread& worker : workers) worker.join();

    if (options.mode == Mode::kList) listEnd(run.console, options, totals, tasks.size());
    sayError(run.console, "");  // clears a progress line that no message followed
    if (run.console.outputError != 0) {
        sayError(
            run.console,
            programLine(program.name, "write error: " + files::errorText(run.console.outputError)));
        return 1;
    }
    return worst == kFailed ? 1 : worst == kWarned ? 2 : 0;
}

// Writes help or version text to standard output; the exit status: a
// failure to write it is a failure of the run.
int printHelpOrVersion(const Program& program, const std::string& text) {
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
            return printHelpOrVersion(program, program.help());
        case kArgsVersion:
            return printHelpOrVersion(
                program, std::string(program.name) + " (vormex) " + VORMEX_VERSION + "\n");
        case kArgsBad:
            files::writeText(files::standardHandle(2), usageMessage(program.name, error));
            return 1;
        default:
            break;
    }
    if (options.files.empty()) options.files.push_back("-");
    keepFreedMemory();
    try {
        return runFiles(program, options, settings);
    } catch (...) {
        files::writeText(files::standardHandle(2), programLine(program.name, "out of memory"));
        return 1;
    }
}

}  // namespace vormex::cli

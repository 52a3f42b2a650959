// One file from its task to its result, as a fixed sequence of named steps
// (kSteps): each does one thing to the file's job and says whether the file
// goes on; one that ends the file has set its result, a failure or a file
// done early (listed, tested, or coded for standard output).
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "cli/files.h"
#include "cli/message.h"
#include "cli/paths.h"
#include "cli/run.h"
#include "cli/signals.h"
#include "cli/unpack.h"
#include "files/system.h"

namespace vormex::cli {

namespace {

// The source's handle, closed with the job when the job opened it.
struct Source {
    files::Handle handle = files::kNoHandle;
    bool own = false;
    ~Source() {
        if (own) files::closeHandle(handle);
    }
};

bool onProgress(void* context, std::uint64_t done) {
    if (runInterrupted()) return false;
    showProgress(*static_cast<ProgressView*>(context), done);
    return true;
}

// What the steps of one file share.
struct Job {
    Job(Run& r, const std::vector<Task>& t, std::size_t i, unsigned s, Result& out)
        : run(r),
          tasks(t),
          task(t[i]),
          index(i),
          slot(s),
          result(out),
          toStdout(writesStandardOutput(r.options, t[i])),
          toFile(!toStdout && r.options.mode != Mode::kTest && r.options.mode != Mode::kList),
          view{&r.console,
               r.program.name,
               &t[i].name,
               &r.printing,
               i,
               0,
               std::chrono::steady_clock::now(),
               {},
               false},
          work{r.options, r.settings, r.threadsPerFile, r.showProgress ? onProgress : nullptr,
               &view} {}

    Run& run;
    const std::vector<Task>& tasks;
    const Task& task;
    std::size_t index;
    unsigned slot;
    Result& result;
    const bool toStdout;
    const bool toFile;
    ProgressView view;
    const Work work;
    Source source;
    files::FileState info;
    bool stream = false;
    Buffer input;
    Buffer coded;
};

// A failure met while the operands were gathered.
bool gathered(Job& job) {
    if (job.task.early.failure == kFailNone) return true;
    job.result.outcome = job.task.early;
    return false;
}

// The earlier tasks that touch the same files are done first.
bool waitForEarlierTasks(Job& job) {
    Run& run = job.run;
    std::unique_lock<std::mutex> guard(run.lock);
    for (std::size_t earlier : job.task.waitFor) {
        run.changed.wait(guard, [&] { return run.ready[earlier] != 0; });
    }
    return true;
}

// The output's folder before any work: missing, not a folder, not writable.
bool checkOutputFolder(Job& job) {
    if (!job.toFile) return true;
    if (const int error =
            files::checkWritableFolder(files::nativePath(job.task.outputFolder).c_str());
        error != 0) {
        job.result.output = job.task.output;
        job.result.outcome = {kFailWrite, error};
        return false;
    }
    return true;
}

// Coded data goes to a terminal only as the coder allows.
bool checkTerminalOutput(Job& job) {
    const Options& options = job.run.options;
    const Coder& coder = job.run.coder;
    if (job.toStdout && options.mode != Mode::kTest && options.mode != Mode::kList &&
        files::isTerminal(files::standardHandle(1)) &&
        !(coder.forceWritesTerminal ? options.force : options.mode == Mode::kStdout)) {
        job.result.outcome = {kFailTerminalOut, 0};
        job.result.detail = coder.terminalOutput;
        return false;
    }
    return true;
}

// Standard input (not a terminal, unless the coder reads one), or the file;
// a link is followed where nothing is written beside it, as by -c, -t and
// -l, or under -f.
bool openSource(Job& job) {
    const Coder& coder = job.run.coder;
    if (job.task.fromStdin) {
        job.source.handle = files::standardHandle(0);
        if (coder.terminalInput != nullptr && files::isTerminal(job.source.handle)) {
            job.result.outcome = {kFailTerminalIn, 0};
            job.result.detail = coder.terminalInput;
            return false;
        }
        return true;
    }
    if (const int error = openReadRetrying(job.task.name, job.run.options.force || !job.toFile,
                                           job.source.handle);
        error != 0) {
        job.result.outcome = {files::isLinkError(error) ? kFailSymbolicLink : kFailOpen, error};
        return false;
    }
    job.source.own = true;
    return true;
}

// What the source is: a folder is refused; a FIFO or device named as a
// source is read only where the user asked for a stream (standard input
// always is), once it has data.
bool lookAtSource(Job& job) {
    if (const int error = files::stateOf(job.source.handle, job.info); error != 0) {
        // A standard input that says no more about itself (Wine's for a
        // file of the host) is read as a stream.
        if (!job.task.fromStdin) {
            job.result.outcome = {kFailRead, error};
            return false;
        }
        job.info = {};
        job.info.kind = files::kOther;
    }
    if (job.info.kind == files::kFolder) {
        job.result.outcome = {kFailDirectory, 0};
        job.result.detail = job.run.coder.folderReason;
        return false;
    }
    job.stream = job.info.kind != files::kRegular;
    if (!job.stream) return true;
    if (!job.task.fromStdin && job.run.options.mode == Mode::kWrite) {
        job.result.outcome = {kFailNotRegular, 0};
        return false;
    }
    files::setBlocking(job.source.handle);
    if (const int error = files::waitForInput(job.source.handle); error != 0) {
        job.result.outcome = {kFailRead, error};
        return false;
    }
    return true;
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

// The source whole through the coder's gate; under -l only the head and the
// tail of a regular file. A file of a walked folder that the coder does not
// take is passed over.
bool readSource(Job& job) {
    const Coder& coder = job.run.coder;
    Result& result = job.result;
    if (job.run.options.mode == Mode::kList && !job.stream) {
        result.outcome = readHeadAndTail(job.source.handle, job.info, kListTail, job.input);
        if (result.outcome.failure == kFailNone && job.input.size >= kHeadLength) {
            std::uint64_t limit = 0;
            result.outcome = coder.admit(job.work, job.input.data(), kHeadLength, limit);
        }
    } else {
        const GateContext context{&coder, &job.work};
        const InputGate gate{admitThroughCoder, &context, coder.tooLarge};
        result.outcome = readInput(job.source.handle, job.info, gate, job.input);
    }
    if (result.outcome.failure == coder.passOver && job.task.fromWalk) {
        result.outcome = {};
        result.skipped = true;
        return false;
    }
    return result.outcome.failure == kFailNone;
}

// The coder's fields of the source; -l ends here, a regular file's head and
// tail standing for its whole length.
bool inspectSource(Job& job) {
    const bool listed = job.run.options.mode == Mode::kList;
    const std::uint64_t inputSize = listed && !job.stream ? job.info.size : job.input.size;
    job.result.outcome = job.run.coder.inspect(job.work, job.input, inputSize, job.result.info);
    return job.result.outcome.failure == kFailNone && !listed;
}

// Before coding, what stands at the output: a folder, a file of this run,
// or an existing file without -f. It spares the coding; the rename checks
// again.
bool checkOutputPlace(Job& job) {
    if (!job.toFile) return true;
    Result& result = job.result;
    result.output = job.task.output;
    files::FileState existing;
    if (files::stateOfPath(files::nativePath(result.output).c_str(), existing, false) != 0) {
        return true;
    }
    if (existing.kind == files::kFolder) {
        result.outcome = {kFailOutputFolder, 0};
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(job.run.lock);
        if (const auto found = job.run.written.find(existing.id); found != job.run.written.end()) {
            result.detail = job.tasks[found->second].name;
            result.outcome = {kFailWrittenFrom, 0};
            return false;
        }
    }
    if (job.run.options.force) return true;
    result.outcome = {kFailExists, 0};
    return false;
}

// Codes within the memory budget: a coding that finds no memory waits for
// another file to give some back and tries again. -t ends here, and so
// does a file for standard output, whose bytes the main thread writes.
bool codeWithinBudget(Job& job) {
    Run& run = job.run;
    Result& result = job.result;
    job.view.total = job.input.size;
    job.view.start = std::chrono::steady_clock::now();
    const std::uint64_t need = job.input.size + run.coder.workingMemory(job.work, result.info);
    for (;;) {
        const std::uint64_t taken = takeMemory(run.memory, need);
        result.outcome = run.coder.code(job.work, job.input, result.info, job.coded);
        if (result.outcome.failure != kFailNoMemory) {
            releaseMemory(run.memory, taken);
            break;
        }
        job.coded = {};
        if (!releaseAndWaitForMemory(run.memory, taken)) break;
    }
    if (result.outcome.failure != kFailNone || run.options.mode == Mode::kTest) return false;
    if (!job.toFile) {
        result.data = std::move(job.coded);
        return false;
    }
    return true;
}

// -r -o: the source's folders below the walked one, made as needed.
bool makeOutputFolders(Job& job) {
    const Options& options = job.run.options;
    if (options.outputDir.empty()) return true;
    std::string folder = options.outputDir;
    for (const std::string& name : job.task.relative) {
        folder = joinPath(folder, name);
        if (const int error = files::createFolder(files::nativePath(folder).c_str()); error != 0) {
            job.result.outcome = {kFailWrite, error};
            return false;
        }
    }
    return true;
}

// The output through the file layer, remembered by identity.
bool writeOutput(Job& job) {
    Run& run = job.run;
    Result& result = job.result;
    files::FileId writtenId;
    const OutputFile output{&result.output, &run.tempPrefix, run.options.force,
                            job.stream ? nullptr : &job.info, job.slot};
    result.outcome = writeOutputFile(output, job.coded.data(), job.coded.size, writtenId,
                                     result.metadataNotGiven);
    if (result.outcome.failure != kFailNone) return false;
    std::lock_guard<std::mutex> guard(run.lock);
    run.written.emplace(writtenId, job.index);
    return true;
}

using Step = bool (*)(Job& job);

constexpr Step kSteps[] = {
    gathered,         waitForEarlierTasks, checkOutputFolder, checkTerminalOutput,
    openSource,       lookAtSource,        readSource,        inspectSource,
    checkOutputPlace, codeWithinBudget,    makeOutputFolders, writeOutput,
};

}  // namespace

Result runTask(Run& run, const std::vector<Task>& tasks, std::size_t index, unsigned slot) {
    Result result;
    try {
        Job job(run, tasks, index, slot, result);
        for (const Step step : kSteps) {
            if (!step(job)) break;
        }
    } catch (...) {
        result = {};
        result.outcome = {kFailNoMemory, 0};
    }
    return result;
}

}  // namespace vormex::cli

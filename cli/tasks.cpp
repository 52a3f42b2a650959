/*
 * Turns the operands into a flat task list in two passes. The first expands standard input, plain
 * files and, under -r, folder trees, recording a folder that cannot be listed as a task that has
 * already failed. The second names the outputs and gives each file touched a key; a map from key
 * to last task then yields the waits. The order of the list decides who waits for whom, so it must
 * be final before the second pass begins.
 */
#include "cli/tasks.h"

#include <algorithm>
#include <map>
#include <utility>

#include "cli/paths.h"
#include "files/paths.h"
#include "files/system.h"

namespace vormex::cli {

namespace {

constexpr const char* kStdinName = "(stdin)";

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

// "a.pp" gives folder "." and "./a.pp" gives "./"; both folders have one identity and the names
// agree, so the keys are equal. The file itself need not exist, which matters for outputs.
FileKey keyOf(const std::string& path, FolderIds& folders) {
    const std::size_t start = nameStart(path);
    const std::string folder = start == 0 ? std::string(".") : path.substr(0, start);
    FileKey key;
    key.name = path.substr(start);
    if (kHostPathRules.windowsForms) {
        for (char& c : key.name) c = vxpaths::lowerAscii(c);
    }
    auto [known, added] = folders.try_emplace(folder);
    // The error is stored with the identity, so a folder that failed is not looked at again.
    if (added) {
        files::FileState info;
        known->second = {files::stateOfPath(files::nativePath(folder).c_str(), info, true),
                         info.id};
    }
    if (known->second.first == 0) {
        key.byIdentity = true;
        key.folder = known->second.second;
    } else {
        // byIdentity stays false, so this key never equals one made from an identity.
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
    // Listings come in no fixed order; sorting makes the task order, and with it the waits,
    // repeatable.
    std::sort(
        entries.begin(), entries.end(),
        [](const files::FolderEntry& a, const files::FolderEntry& b) { return a.name < b.name; });
    for (const files::FolderEntry& entry : entries) {
        const std::string path = joinPath(folder, entry.name);
        // An entry that is neither a folder nor a regular file gives no task and is not entered.
        if (entry.kind == files::kFolder) {
            // Copied so that siblings keep their own list. Walking "src", the file "src/a/b.pp"
            // gets {"a"}; "src" itself is left out.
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

}  // namespace

std::vector<Task> gatherTasks(const Options& options, const void* settings, const Coder& coder) {
    std::vector<Task> tasks;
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
            // A path that is missing, or a folder without -r, also lands here, with no failure
            // recorded yet.
            Task task;
            task.name = operand;
            tasks.push_back(std::move(task));
        }
    }
    // The last task that touched each file.
    std::map<FileKey, std::size_t> touched;
    FolderIds folders;
    // No path can contain a NUL, so this key matches no file; repeated "-" operands share it and
    // run in order.
    const FileKey stdinKey{false, {}, std::string(1, '\0')};
    for (std::size_t index = 0; index < tasks.size(); ++index) {
        Task& task = tasks[index];
        if (task.early.failure != kFailNone) continue;
        std::vector<FileKey> keys;
        if (task.fromStdin) {
            keys.push_back(stdinKey);
        } else if (options.mode == Mode::kWrite) {
            const Work work{options, settings, 1, nullptr, nullptr};
            std::string relative;
            for (const std::string& folder : task.relative) relative = joinPath(relative, folder);
            const std::string name = coder.outputName(work, task.name.substr(nameStart(task.name)));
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
                // Only the last toucher is kept: a third task waits for the second, which waits
                // for the first. Waits point to lower indices, so they cannot form a cycle, and a
                // task whose source is its own output does not wait for itself. An index can
                // appear twice when both files match.
                if (known->second != index) task.waitFor.push_back(known->second);
                known->second = index;
            }
        }
    }
    return tasks;
}

bool writesStandardOutput(const Options& options, const Task& task) {
    return options.mode == Mode::kStdout || (options.mode == Mode::kWrite && task.fromStdin);
}

}  // namespace vormex::cli

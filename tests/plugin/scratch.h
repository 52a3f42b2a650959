// Files for the plugin tests: a scratch folder of one's own per test, and
// crunched files made from deterministic sample data.
#ifndef VORMEX_TESTS_PLUGIN_SCRATCH_H
#define VORMEX_TESTS_PLUGIN_SCRATCH_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace plugintest {

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it when the object goes.
struct ScratchDir {
    std::filesystem::path path;

    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // The path of `name` inside the folder, in the platform's own form.
    std::string file(const std::string& name) const;
};

// Text-like bytes with repeats, so that the cruncher finds matches.
std::vector<uint8_t> sampleBytes(std::size_t size, unsigned seed);

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::string& path);
bool fileExists(const std::string& path);

// A local date and time, and the same in the host's packed form (bits 25-31
// year - 1980, 21-24 month, 16-20 day, 11-15 hour, 5-10 minute, 0-4 seconds
// / 2), as the header record's FileTime gives it.
struct CalendarTime {
    int year, month, day, hour, minute, second;
};
int packedFileTime(const CalendarTime& time);

// The header's FileTime for a file last modified at the local `time`: the
// packed form on Windows, Unix time on Linux, where Double Commander reads
// the field so.
int hostFileTime(const CalendarTime& time);

// Sets the last modification time of the file at `path` to a local time.
void setModificationTime(const std::filesystem::path& path, const CalendarTime& time);

// Crunches `data` into the file at `path` and returns the path.
std::string writeCrunched(const std::string& path, const std::vector<uint8_t>& data);

}  // namespace plugintest

#endif

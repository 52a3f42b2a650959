/*
 * Gives the plugin tests their files: a unique scratch folder, reproducible sample bytes,
 * whole-file reads and writes that throw on failure, and file times. writeCrunched sends its data
 * through pptest::crunch and then writeFile. A CalendarTime passes through localMoment to become
 * the time stamped on a file, while hostFileTime gives the header value to expect for that same
 * time, so a test can stamp an archive and compare the two.
 */
#include "tests/plugin/scratch.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/cruncher.h"

#ifdef _WIN32
#include <process.h>
#define VORMEX_GETPID _getpid
#else
#include <unistd.h>
#define VORMEX_GETPID getpid
#endif

namespace plugintest {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    static std::atomic<unsigned> counter{0};
    // The process id keeps test programs running at once apart; the counter keeps objects within
    // one process apart.
    const std::string name = "vormex-plugin-" + std::to_string(VORMEX_GETPID()) + "-" +
                             std::to_string(counter.fetch_add(1));
    path = fs::temp_directory_path() / name;
    // A process that died may have left a folder under the same id, so it is emptied first.
    fs::remove_all(path);
    fs::create_directories(path);
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::string ScratchDir::file(const std::string& name) const {
    return (path / fs::path(name).make_preferred()).string();
}

std::vector<uint8_t> sampleBytes(std::size_t size, unsigned seed) {
    static const char* const kWords[] = {"crunch ", "archive ", "entry ", "PP20 ",
                                         "header ", "slot ",    "\n",     "\x01\xFE\x80"};
    std::vector<uint8_t> bytes;
    bytes.reserve(size);
    // Unsigned arithmetic wraps, so equal size and seed give equal bytes on every platform.
    uint32_t state = seed * 2654435761u + 1;
    while (bytes.size() < size) {
        state = state * 1664525u + 1013904223u;
        const char* word = kWords[(state >> 24) % 8];
        // The size is checked before each byte, so the last word may be cut short to end at
        // exactly `size`.
        for (; *word != '\0' && bytes.size() < size; ++word)
            bytes.push_back(static_cast<uint8_t>(*word));
        if ((state >> 16) % 5 == 0 && bytes.size() < size)
            bytes.push_back(static_cast<uint8_t>(state >> 8));
    }
    return bytes;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool fileExists(const std::string& path) {
    std::error_code ignored;
    return fs::exists(fs::path(path), ignored);
}

// 2024-02-29 08:41:10 gives 44, 2, 29, 8, 41 and 5 in their bit fields, 1482507557 in all. An odd
// second is rounded down.
int packedFileTime(const CalendarTime& time) {
    return (time.year - 1980) << 25 | time.month << 21 | time.day << 16 | time.hour << 11 |
           time.minute << 5 | time.second / 2;
}

namespace {

std::time_t localMoment(const CalendarTime& time) {
    std::tm calendar{};
    calendar.tm_year = time.year - 1900;
    calendar.tm_mon = time.month - 1;
    calendar.tm_mday = time.day;
    calendar.tm_hour = time.hour;
    calendar.tm_min = time.minute;
    calendar.tm_sec = time.second;
    // A negative value makes mktime work out itself whether daylight saving time applied.
    calendar.tm_isdst = -1;
    const std::time_t moment = std::mktime(&calendar);
    if (moment == static_cast<std::time_t>(-1)) {
        throw std::runtime_error("no such local time in " + std::to_string(time.year));
    }
    return moment;
}

}  // namespace

int hostFileTime(const CalendarTime& time) {
#ifdef _WIN32
    return packedFileTime(time);
#else
    return static_cast<int>(localMoment(time));
#endif
}

void setModificationTime(const fs::path& path, const CalendarTime& time) {
    const std::time_t moment = localMoment(time);
    // The file clock may count from another epoch than the system clock, hence from_sys.
    fs::last_write_time(
        path, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(moment)));
}

std::string writeCrunched(const std::string& path, const std::vector<uint8_t>& data) {
    writeFile(path, pptest::crunch(data));
    return path;
}

}  // namespace plugintest

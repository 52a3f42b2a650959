// The host's calling order on crunched files: listing, testing, extracting,
// the table of open archives and its limits. The same cases run against the
// plugin linked into the test and against the module that the Windows
// loader hands out.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/plugin/platform_expectations.h"
#include "tests/plugin/scratch.h"
#include "tests/plugin/wcx_functions.h"
#include "tests/support/cruncher.h"
#include "tests/support/full_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#endif

namespace plugintest {
namespace {

namespace fs = std::filesystem;

// What the host leaves in the fields that the plugin must not touch.
constexpr int kHostOpenResult = 0x5A5A;
// Nonzero, so that a field the plugin clears shows up as surely as one it fills.
constexpr unsigned char kHostFill = 0xCD;

const std::string kSeparator(1, static_cast<char>(fs::path::preferred_separator));

// What one open gives back. On success openResult still holds kHostOpenResult, because the plugin
// writes that field just when it refuses; then handle is null and openResult is the error code.
struct Opened {
    void* handle;
    int openResult;
};

// OpenArchive with a copy of the path, or with a null ArcName.
Opened openArchive(const std::optional<std::string>& path) {
    // The string exists even for a missing path, but its address is passed just when there is one.
    // An absent path therefore arrives as a null ArcName, and an empty path as a pointer to an
    // empty string.
    std::string arcName = path.value_or("");
    tOpenArchiveData data;
    std::memset(&data, 0, sizeof data);
    data.ArcName = path ? arcName.data() : nullptr;
    data.OpenResult = kHostOpenResult;
    void* handle = wcx().openArchive(&data);
    return {handle, data.OpenResult};
}

// For tests that care about the handle alone; the error code is dropped.
void* openOrNull(const std::string& path) {
    return openArchive(path).handle;
}

// Fills the whole struct, padding included, so that two fresh headers compare equal byte for byte.
tHeaderData hostHeader() {
    tHeaderData header;
    std::memset(&header, kHostFill, sizeof header);
    return header;
}

// The file's mode as the Linux module reports it in FileAttr; 0 on Windows,
// where no attribute is reported.
int fileMode(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return 0;
#else
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode) : -1;
#endif
}

// Comparing raw bytes also covers the part of FileName behind its terminator and any padding,
// which a comparison field by field would miss. It works because both sides start from
// hostHeader().
bool sameBytes(const tHeaderData& a, const tHeaderData& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The entry name that ReadHeader reports, or nothing when it reports the end.
std::optional<std::string> readEntryName(void* handle) {
    // Any nonzero result counts as the end here, so tests that need the exact code call readHeader
    // themselves. Each successful call uses up the archive's single entry: a second call on the
    // same handle gives nothing.
    tHeaderData header = hostHeader();
    if (wcx().readHeader(handle, &header) != 0) return std::nullopt;
    return std::string(header.FileName);
}

// ProcessFile with copies of the paths, as the host passes writable text.
int process(void* handle, int operation, const std::optional<std::string>& destPath,
            const std::optional<std::string>& destName) {
    // The copies live until processFile returns. As with ArcName, an absent value becomes a null
    // pointer and an empty one a pointer to empty text; the destination tests rely on that
    // difference.
    std::string path = destPath.value_or("");
    std::string name = destName.value_or("");
    return wcx().processFile(handle, operation, destPath ? path.data() : nullptr,
                             destName ? name.data() : nullptr);
}

// Counts the direct children alone: a subfolder counts as one, whatever it holds.
std::size_t entriesIn(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// A crunched file whose stream is far too short for the size in its
// trailer.
std::vector<uint8_t> damagedImage() {
    const std::vector<uint8_t> whole = pptest::crunch(sampleBytes(3000, 5));
    std::vector<uint8_t> cut(9 + 4);
    std::copy_n(whole.begin(), 9, cut.begin());
    std::copy_n(whole.end() - 4, 4, cut.begin() + 9);
    return cut;
}

// The plugin's table of open archives is shared by the whole process, so each test has to start
// with it empty. The table holds twenty, so 25 closes are enough to drain it, and the bound keeps
// a plugin that accepts each close from looping for ever.
class HostCalls : public testing::Test {
protected:
    void TearDown() override {
        // Leave no archive open for the next test, whatever this one did.
        for (int i = 0; i < 25 && wcx().closeArchive(nullptr) == 0; ++i) {
        }
    }

    ScratchDir dir;
};

TEST_F(HostCalls, ListsTheOneEntryThenTheEndOfTheArchive) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{100000}}) {
        SCOPED_TRACE("decrunched size " + std::to_string(size));
        const std::string path =
            writeCrunched(dir.file("intro.pp"), sampleBytes(size, static_cast<unsigned>(size)));
        const CalendarTime modified = {2021, 3, 14, 15, 9, 26};
        setModificationTime(path, modified);
        const auto packedSize = static_cast<int>(fs::file_size(path));

        const Opened opened = openArchive(path);
        ASSERT_NE(opened.handle, nullptr);
        EXPECT_EQ(opened.openResult, kHostOpenResult);

        tHeaderData header = hostHeader();
        tHeaderData expected = hostHeader();
        const std::string intro = entryName("intro");
        std::memcpy(expected.FileName, intro.c_str(), intro.size() + 1);
        expected.PackSize = packedSize;
        expected.UnpSize = static_cast<int>(size);
        expected.FileTime = hostFileTime(modified);
        expected.FileAttr = onThisBuild(expected.FileAttr, fileMode(path));
        ASSERT_EQ(wcx().readHeader(opened.handle, &header), 0);
        EXPECT_EQ(header.FileName, intro);
        EXPECT_EQ(header.PackSize, packedSize);
        EXPECT_EQ(header.UnpSize, static_cast<int>(size));
        EXPECT_EQ(header.FileTime, hostFileTime(modified));
        EXPECT_TRUE(sameBytes(header, expected)) << "a field the host owns was written";

        EXPECT_EQ(process(opened.handle, PK_SKIP, std::nullopt, std::nullopt), 0);
        for (int call = 0; call < 2; ++call) {
            tHeaderData after = hostHeader();
            EXPECT_EQ(wcx().readHeader(opened.handle, &after), E_END_ARCHIVE);
            EXPECT_TRUE(sameBytes(after, hostHeader())) << "the end of the archive wrote";
        }
        EXPECT_EQ(wcx().closeArchive(opened.handle), 0);
        EXPECT_EQ(wcx().closeArchive(opened.handle), E_ECLOSE);
    }
}

// The header's packed size is the crunched file's length, its time the
// file's last modification: on Windows in local time, packed, times outside
// the packed form's years taking its nearest end; on Linux as Unix time, to
// the second. An extracted file gets that time too.
TEST_F(HostCalls, HeaderGivesTheCrunchedFilesLengthAndTime) {
    struct Case {
        CalendarTime modified;
        CalendarTime reported;
    };
    const Case cases[] = {
        {{2021, 3, 14, 15, 9, 26}, {2021, 3, 14, 15, 9, 26}},
        {{1999, 12, 31, 23, 59, 59},
         onThisBuild<CalendarTime>({1999, 12, 31, 23, 59, 58}, {1999, 12, 31, 23, 59, 59})},
        {{1980, 1, 1, 0, 0, 0}, {1980, 1, 1, 0, 0, 0}},
        {{2037, 7, 4, 6, 30, 2}, {2037, 7, 4, 6, 30, 2}},
        {{1975, 6, 1, 12, 0, 0},
         onThisBuild<CalendarTime>({1980, 1, 1, 0, 0, 0}, {1975, 6, 1, 12, 0, 0})},
    };
    const fs::path out = dir.path / "out";
    fs::create_directories(out);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.modified.year) + "-" + std::to_string(c.modified.month));
        const std::vector<uint8_t> data = sampleBytes(7000 + std::size_t(c.modified.year), 5);
        const std::string path = writeCrunched(dir.file("timed.pp"), data);
        setModificationTime(path, c.modified);

        void* handle = openOrNull(path);
        ASSERT_NE(handle, nullptr);
        tHeaderData header = hostHeader();
        ASSERT_EQ(wcx().readHeader(handle, &header), 0);
        EXPECT_EQ(header.PackSize, static_cast<int>(fs::file_size(path)));
        EXPECT_EQ(header.FileTime, hostFileTime(c.reported));

        const fs::path extracted = out / "timed";
        EXPECT_EQ(process(handle, PK_EXTRACT, out.string(), "timed"), 0);
        EXPECT_EQ(readFile(extracted.string()), data);
        EXPECT_EQ(fs::last_write_time(extracted), fs::last_write_time(path));
        EXPECT_EQ(wcx().closeArchive(handle), 0);
    }
}

#ifndef _WIN32
// Double Commander on Linux reads FileTime as a signed 32-bit Unix time and
// FileAttr as a mode: a time it cannot hold takes the nearer end, and the
// listing shows the file's type and permission bits.
TEST_F(HostCalls, LinuxHeaderHoldsUnixTimeAndMode) {
    struct Case {
        const char* label;
        long long seconds;  // since 1970 UTC
        int mode;
        int reportedTime;
    };
    const Case cases[] = {
        {"2001, owner and group may read", 993036780, 0640, 993036780},
        {"1970 itself, everyone may read", 0, 0444, 0},
        {"past 2038", 2240611200LL, 0600, INT32_MAX},
        {"before 1901", -2240611200LL, 0755, INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = writeCrunched(dir.file("dated.pp"), sampleBytes(300, 8));
        ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.mode)), 0);
        const timespec times[2] = {{static_cast<time_t>(c.seconds), 0},
                                   {static_cast<time_t>(c.seconds), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        void* handle = openOrNull(path);
        ASSERT_NE(handle, nullptr);
        tHeaderData header = hostHeader();
        ASSERT_EQ(wcx().readHeader(handle, &header), 0);
        EXPECT_EQ(header.FileTime, c.reportedTime);
        EXPECT_EQ(header.FileAttr, S_IFREG | c.mode);
        EXPECT_EQ(wcx().closeArchive(handle), 0);
    }
}
#endif

// Uses one handle for all the cases, so it also shows that an archive can be extracted again and
// again without being reopened.
TEST_F(HostCalls, ExtractsToEveryFormOfDestination) {
    const std::vector<uint8_t> data = sampleBytes(30000, 7);
    void* handle = openOrNull(writeCrunched(dir.file("packed.pp"), data));
    ASSERT_NE(handle, nullptr);
    const std::string out = dir.file("out");
    const std::string elsewhere = dir.file("elsewhere");
    fs::create_directories(out);
    fs::create_directories(elsewhere);
    // The drive that the scratch folder is on; any letter on Linux.
    const std::string driveDesignator = onThisBuild(out.substr(0, 2), std::string("C:"));

    struct Case {
        const char* what;
        std::optional<std::string> destPath;
        std::string destName;
        std::string written;
    };
    // A complete DestName stands by itself and any other is appended to DestPath, with a separator
    // added where DestPath lacks one. On Linux a backslash or a colon is part of the name, so
    // "\f.bin" is created under that very name, while Windows drops the prefix and writes f.bin.
    const Case cases[] = {
        {"complete DestName alone", std::nullopt, out + kSeparator + "a.bin",
         out + kSeparator + "a.bin"},
        {"DestName joined to DestPath", out, "b.bin", out + kSeparator + "b.bin"},
        {"DestPath ending in a separator", out + kSeparator, "c.bin", out + kSeparator + "c.bin"},
        {"empty DestPath", std::string(), out + kSeparator + "d.bin", out + kSeparator + "d.bin"},
        {"complete DestName beside another DestPath", elsewhere, out + kSeparator + "e.bin",
         out + kSeparator + "e.bin"},
        // On Windows the root of the current drive and the drive's current
        // folder: both land under DestPath all the same.
        {"DestName from a backslash", out, "\\f.bin",
         out + kSeparator + onThisBuild("f.bin", "\\f.bin")},
        {"DestName after a drive designator", out, driveDesignator + "g.bin",
         out + kSeparator + onThisBuild("g.bin", "C:g.bin")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(process(handle, PK_EXTRACT, c.destPath, c.destName), 0);
        ASSERT_TRUE(fileExists(c.written));
        EXPECT_EQ(readFile(c.written), data);
    }
    EXPECT_EQ(entriesIn(elsewhere), 0u) << "a complete DestName was joined to DestPath";
    // One file for each case, so nothing was written under a second name or left behind.
    EXPECT_EQ(entriesIn(out), 7u);
}

TEST_F(HostCalls, ExtractionReplacesAnExistingFile) {
    const std::vector<uint8_t> data = sampleBytes(500, 3);
    void* handle = openOrNull(writeCrunched(dir.file("packed.pp"), data));
    ASSERT_NE(handle, nullptr);
    const std::string target = dir.file("target.bin");
    writeFile(target, sampleBytes(9000, 4));
    EXPECT_EQ(process(handle, PK_EXTRACT, std::nullopt, target), 0);
    EXPECT_EQ(readFile(target), data);
}

#ifdef _WIN32
// A file extracted over another keeps that file's read-only, hidden and
// system attributes, as a file written in place would (and as the POSIX
// builds keep its permission bits and ACL); the archive bit marks it new.
TEST_F(HostCalls, ExtractionOverAFileKeepsItsAttributes) {
    const DWORD kCases[] = {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN,
                            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM};
    const std::vector<uint8_t> data = sampleBytes(500, 3);
    const std::string archive = writeCrunched(dir.file("packed.pp"), data);
    const std::string target = dir.file("target.bin");
    for (const DWORD attributes : kCases) {
        SCOPED_TRACE(attributes);
        void* handle = openOrNull(archive);
        ASSERT_NE(handle, nullptr);
        writeFile(target, sampleBytes(9000, 4));
        ASSERT_TRUE(SetFileAttributesA(target.c_str(), attributes));
        EXPECT_EQ(process(handle, PK_EXTRACT, std::nullopt, target), 0);
        wcx().closeArchive(handle);
        EXPECT_EQ(GetFileAttributesA(target.c_str()) &
                      (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
                  attributes);
        SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(readFile(target), data);
        EXPECT_EQ(entriesIn(dir.path), 2u) << "a temporary file was left";
    }
}
#endif

// Works as long as the crunched bytes are read before the destination is replaced. Opening the
// destination for writing first would destroy the input.
TEST_F(HostCalls, ExtractionOverTheArchiveItselfReplacesIt) {
    const std::vector<uint8_t> data = sampleBytes(7000, 5);
    const std::string archive = writeCrunched(dir.file("self.pp"), data);
    void* handle = openOrNull(archive);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(process(handle, PK_EXTRACT, std::nullopt, archive), 0);
    EXPECT_EQ(readFile(archive), data);
    // The archive's own name is the one entry, so no temporary file stays beside it.
    EXPECT_EQ(entriesIn(dir.path), 1u);
}

// An extraction that fails replaces nothing and leaves no temporary file,
// and its result names the cause, so that the host does not call a sound
// archive damaged: for want of room E_EWRITE (an earlier file keeps its
// bytes, the archive stays when it is its own destination), a folder that
// does not exist E_ECREATE, a damaged archive E_BAD_DATA.
TEST_F(HostCalls, FullDeviceReplacesNothing) {
    vxtest::FullFolder full("host-calls");
    if (!full.unavailable.empty()) GTEST_SKIP() << full.unavailable;
    const std::string archive =
        writeCrunched((full.path / "self.pp").string(), std::vector<uint8_t>(1u << 20, 0));
    const std::vector<uint8_t> image = readFile(archive);
    const std::string damaged = (full.path / "damaged.pp").string();
    writeFile(damaged, damagedImage());
    const std::string earlier = (full.path / "earlier").string();
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    writeFile(earlier, old);
    full.fill();
    const std::set<std::string> names = full.names();
    struct Case {
        const char* what;
        std::string archive;
        std::string destination;
        int result;
    };
    const Case cases[] = {
        {"over an earlier file", archive, earlier, E_EWRITE},
        {"over the archive itself", archive, archive, E_EWRITE},
        {"into a folder that does not exist", archive, (full.path / "missing" / "self").string(),
         E_ECREATE},
        {"a damaged archive over an earlier file", damaged, earlier, E_BAD_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* handle = openOrNull(c.archive);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(process(handle, PK_EXTRACT, std::nullopt, c.destination), c.result);
        EXPECT_EQ(wcx().closeArchive(handle), 0);
        EXPECT_EQ(readFile(earlier), old);
        EXPECT_EQ(readFile(archive), image);
        EXPECT_EQ(full.names(), names) << "a file was left or made";
    }
}

// Passes PK_TEST each form of destination that extraction would accept: none, a folder with a
// name, a complete path, and a file that already exists. The plugin has to ignore them all.
TEST_F(HostCalls, TestDecrunchesInMemoryAndWritesNothing) {
    void* handle = openOrNull(writeCrunched(dir.file("sound.pp"), sampleBytes(20000, 11)));
    ASSERT_NE(handle, nullptr);
    const std::string keep = dir.file("keep.bin");
    writeFile(keep, {1, 2, 3});

    EXPECT_EQ(process(handle, PK_TEST, std::nullopt, std::nullopt), 0);
    EXPECT_EQ(process(handle, PK_TEST, dir.path.string(), "fresh.bin"), 0);
    EXPECT_EQ(process(handle, PK_TEST, std::nullopt, dir.file("fresh.bin")), 0);
    EXPECT_FALSE(fileExists(dir.file("fresh.bin")));
    EXPECT_EQ(process(handle, PK_TEST, std::nullopt, keep), 0);
    EXPECT_EQ(readFile(keep), (std::vector<uint8_t>{1, 2, 3})) << "a test overwrote a file";
}

TEST_F(HostCalls, DamagedArchivesFailTestAndExtraction) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"stream cut short", damagedImage()},
        {"magic alone", {0x50, 0x50, 0x32, 0x30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("damaged.pp");
        writeFile(path, c.bytes);
        void* handle = openOrNull(path);
        ASSERT_NE(handle, nullptr) << "a file that begins with PP20 opens";
        EXPECT_EQ(process(handle, PK_TEST, std::nullopt, std::nullopt), E_BAD_DATA);
        EXPECT_EQ(process(handle, PK_EXTRACT, std::nullopt, dir.file("bad.bin")), E_BAD_DATA);
        EXPECT_FALSE(fileExists(dir.file("bad.bin")));
        EXPECT_EQ(wcx().closeArchive(handle), 0);
    }
}

// Extracts before the header is read and again after the end was reported. ReadHeader's progress
// belongs to listing alone, and ProcessFile needs nothing but an open handle.
TEST_F(HostCalls, ProcessFileIgnoresWhetherTheHeaderWasRead) {
    const std::vector<uint8_t> data = sampleBytes(2500, 9);
    void* handle = openOrNull(writeCrunched(dir.file("packed.pp"), data));
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(process(handle, PK_EXTRACT, std::nullopt, dir.file("before.bin")), 0);
    EXPECT_TRUE(readEntryName(handle).has_value());
    EXPECT_FALSE(readEntryName(handle).has_value());
    EXPECT_EQ(process(handle, PK_EXTRACT, std::nullopt, dir.file("after.bin")), 0);
    EXPECT_EQ(readFile(dir.file("before.bin")), data);
    EXPECT_EQ(readFile(dir.file("after.bin")), data);
}

TEST_F(HostCalls, UnknownOperationsTouchNoFile) {
    const std::string archive = writeCrunched(dir.file("packed.pp"), sampleBytes(800, 2));
    void* handle = openOrNull(archive);
    ASSERT_NE(handle, nullptr);
    // Gone, so that any attempt to open it would fail with E_EOPEN.
    fs::remove(archive);
    // int{} gives the list one element type however PK_SKIP is declared. The other values lie just
    // past the known operations, below zero, and at both ends of int; each is treated like a skip
    // and returns 0.
    for (const int operation : {int{PK_SKIP}, 3, -1, 100, INT_MIN, INT_MAX}) {
        SCOPED_TRACE("operation " + std::to_string(operation));
        EXPECT_EQ(process(handle, operation, std::nullopt, dir.file("op.bin")), 0);
        EXPECT_FALSE(fileExists(dir.file("op.bin")));
    }
}

// A destination that cannot be made is E_ECREATE, one that cannot be
// written E_EWRITE: the archive is sound.
TEST_F(HostCalls, DestinationsThatCannotBeWrittenNameTheCause) {
    const std::vector<uint8_t> data = sampleBytes(1000, 6);
    void* handle = openOrNull(writeCrunched(dir.file("packed.pp"), data));
    ASSERT_NE(handle, nullptr);

    // The longest destination that fits MAX_PATH with its terminator.
    const std::string base = dir.path.string() + kSeparator;
    ASSERT_LT(base.size(), 200u);
    const std::string longest = base + std::string(259 - base.size(), 'n');
    EXPECT_EQ(process(handle, PK_EXTRACT, std::nullopt, longest), 0);
    EXPECT_EQ(readFile(longest), data);
    fs::remove(longest);

    struct Case {
        const char* what;
        std::optional<std::string> destPath;
        std::optional<std::string> destName;
        int result;
    };
    const Case cases[] = {
        {"null DestName", std::nullopt, std::nullopt, E_ECREATE},
        {"null DestName with DestPath", dir.path.string(), std::nullopt, E_ECREATE},
        {"260 characters", std::nullopt, longest + "x", E_ECREATE},
        {"260 characters once joined", dir.path.string(), std::string(260 - base.size(), 'j'),
         E_ECREATE},
        {"folder that does not exist", std::nullopt, dir.file("missing") + kSeparator + "x.bin",
         E_ECREATE},
        // The result fits the stream's buffer, so only the flush can fail.
        {"full device", std::nullopt, onThisBuild<std::string>("Z:\\dev\\full", "/dev/full"),
         E_EWRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(process(handle, PK_EXTRACT, c.destPath, c.destName), c.result);
        EXPECT_EQ(entriesIn(dir.path), 1u) << "only the archive should be there";
    }
}

// The name reported is the last path component without its final suffix, so data.tar.pp gives
// data.tar. On Windows it carries a leading backslash. The builds also differ on ".pp": Windows
// takes all of it for a suffix and leaves the backslash alone, while Linux takes a leading dot as
// part of the name.
TEST_F(HostCalls, EntryNamesComeFromTheLastComponent) {
    struct Case {
        const char* file;
        const char* onWindows;
        const char* onLinux;
    };
    // The folders a.b and no.ext.folder contain dots while their files have none. A search for the
    // suffix that ran past the last separator would cut the name in the wrong place.
    const Case cases[] = {
        {"intro.pp", "\\intro", "intro"},
        {"a.b/readme", "\\readme", "readme"},
        {"x/data.tar.pp", "\\data.tar", "data.tar"},
        {"y/.pp", "\\", ".pp"},
        {"y/.hidden.pp", "\\.hidden", ".hidden"},
        {"no.ext.folder/plain", "\\plain", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        fs::create_directories(fs::path(path).parent_path());
        void* handle = openOrNull(writeCrunched(path, sampleBytes(64, 1)));
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(readEntryName(handle),
                  std::optional<std::string>(onThisBuild(c.onWindows, c.onLinux)));
        EXPECT_EQ(wcx().closeArchive(handle), 0);
    }
}

// Opens by relative path, once with no separator at all and once with a forward slash, which
// Windows accepts too.
TEST_F(HostCalls, PathsWithoutABackslashStillNameTheEntry) {
    const std::vector<uint8_t> data = sampleBytes(700, 8);
    fs::create_directories(dir.path / "sub");
    writeCrunched(dir.file("intro.pp"), data);
    writeCrunched(dir.file("sub/inner.pp"), data);
    const fs::path previous = fs::current_path();
    // The current folder belongs to the whole process. Up to the line that restores it, results
    // are just collected: a failed ASSERT would return at once and leave later tests in this
    // scratch folder.
    fs::current_path(dir.path);

    void* bare = openOrNull("intro.pp");
    void* slashed = openOrNull("sub/inner.pp");
    const std::optional<std::string> bareName = bare ? readEntryName(bare) : std::nullopt;
    const std::optional<std::string> slashedName = slashed ? readEntryName(slashed) : std::nullopt;
    // Has to run before the folder is restored, since both the archive and out.bin are relative.
    // The -1 stands for not tried and fails the check for 0 below.
    const int extracted = slashed ? process(slashed, PK_EXTRACT, std::nullopt, "out.bin") : -1;
    fs::current_path(previous);

    ASSERT_NE(bare, nullptr);
    ASSERT_NE(slashed, nullptr);
    EXPECT_EQ(bareName, std::optional<std::string>(entryName("intro")));
    EXPECT_EQ(slashedName, std::optional<std::string>(entryName("inner")));
    EXPECT_EQ(extracted, 0);
    EXPECT_EQ(readFile(dir.file("out.bin")), data);
}

TEST_F(HostCalls, ArcNameMustFitMaxPath) {
    const std::vector<uint8_t> data = sampleBytes(300, 12);
    const std::string base = dir.path.string() + kSeparator;
    // As in the destination test, keeps the unsigned subtractions below from wrapping.
    ASSERT_LT(base.size(), 200u);
    // 259 characters: the longest path that fits, kept whole.
    const std::string longest =
        writeCrunched(base + std::string(259 - base.size() - 3, 'a') + ".pp", data);
    void* handle = openOrNull(longest);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(readEntryName(handle), entryName(std::string(259 - base.size() - 3, 'a')));
    EXPECT_EQ(process(handle, PK_EXTRACT, std::nullopt, dir.file("x.bin")), 0);
    EXPECT_EQ(readFile(dir.file("x.bin")), data);
    EXPECT_EQ(wcx().closeArchive(handle), 0);

    // 260 characters and more are refused, whether the file is there or not.
    for (const std::size_t length : {std::size_t{260}, std::size_t{261}, std::size_t{4000}}) {
        SCOPED_TRACE("length " + std::to_string(length));
        std::string tooLong = base + std::string(length - base.size(), 'b');
        // File systems commonly limit one component to 255 characters, so the file is created just
        // for names clearly below that. The path of 4000 is tried without a file.
        if (length - base.size() < 250) {
            try {
                writeCrunched(tooLong, data);
            } catch (const std::exception&) {
                // Some systems cannot create it; the refusal is the same.
            }
        }
        const Opened opened = openArchive(tooLong);
        EXPECT_EQ(opened.handle, nullptr);
        EXPECT_EQ(opened.openResult, E_UNKNOWN_FORMAT);
    }
    // A null handle would close any archive still in the table, so this error means that the table
    // is empty.
    EXPECT_EQ(wcx().closeArchive(nullptr), E_ECLOSE) << "a refused open took a slot";
}

// Covers a missing file, files shorter than the magic, a magic that is wrong in its last byte
// alone, a folder, and a null ArcName. All of them give the same code, so the host cannot tell a
// missing file from a foreign one.
TEST_F(HostCalls, FilesThatAreNotCrunchedAreRefused) {
    writeFile(dir.file("empty"), {});
    writeFile(dir.file("short"), {0x50, 0x50, 0x32});
    writeFile(dir.file("pp21"), {0x50, 0x50, 0x32, 0x31, 0, 0, 0, 0, 0, 0, 0, 0});
    fs::create_directories(dir.path / "folder");
    const std::optional<std::string> paths[] = {
        dir.file("missing"), dir.file("empty"),  dir.file("short"),
        dir.file("pp21"),    dir.file("folder"), std::nullopt,
    };
    for (const std::optional<std::string>& path : paths) {
        SCOPED_TRACE(path.value_or("null ArcName"));
        const Opened opened = openArchive(path);
        EXPECT_EQ(opened.handle, nullptr);
        EXPECT_EQ(opened.openResult, E_UNKNOWN_FORMAT);
    }
    EXPECT_EQ(wcx().closeArchive(nullptr), E_ECLOSE) << "a refused open took a slot";
}

// Opens the same file twenty times over, since a slot belongs to an open and not to a file.
TEST_F(HostCalls, TwentyArchivesAtMostAndTheStackGivesHandlesBack) {
    const std::string archive = writeCrunched(dir.file("packed.pp"), sampleBytes(100, 4));
    writeFile(dir.file("plain.txt"), {'t', 'e', 'x', 't'});

    std::vector<void*> handles;
    for (int i = 0; i < 20; ++i) handles.push_back(openOrNull(archive));
    // Twenty different values could still include one null, which the next line rules out.
    EXPECT_EQ(std::set<void*>(handles.begin(), handles.end()).size(), 20u);
    EXPECT_EQ(std::count(handles.begin(), handles.end(), nullptr), 0);

    // The limit comes before the file is looked at.
    for (const std::string& path : {archive, dir.file("plain.txt"), dir.file("missing")}) {
        const Opened refused = openArchive(path);
        EXPECT_EQ(refused.handle, nullptr);
        EXPECT_EQ(refused.openResult, E_TOO_MANY_FILES);
    }

    EXPECT_EQ(wcx().closeArchive(nullptr), 0);
    EXPECT_EQ(openOrNull(archive), handles.back()) << "the slot taken last comes back first";

    // Closed in reverse order and opened again, the handles repeat.
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
        EXPECT_EQ(wcx().closeArchive(*it), 0);
    }
    // The table is empty by now; with anything left open, this stale handle would have closed the
    // newest archive and returned 0.
    EXPECT_EQ(wcx().closeArchive(handles.front()), E_ECLOSE);
    // Slots come back last in, first out. Closing from the last handle to the first puts the first
    // one on top, so reopening yields the handles in their original order.
    for (void* expected : handles) EXPECT_EQ(openOrNull(archive), expected);
}

// The four archives differ in length and contents, so a handle that reached another archive's slot
// would extract the wrong bytes.
TEST_F(HostCalls, OutOfOrderClosingNeverSharesASlot) {
    const std::vector<uint8_t> a = sampleBytes(100, 21), b = sampleBytes(200, 22),
                               c = sampleBytes(300, 23), d = sampleBytes(400, 24);
    void* ha = openOrNull(writeCrunched(dir.file("a.pp"), a));
    void* hb = openOrNull(writeCrunched(dir.file("b.pp"), b));
    void* hc = openOrNull(writeCrunched(dir.file("c.pp"), c));
    ASSERT_TRUE(ha && hb && hc);

    // Closes the oldest of three and so leaves a gap below two open archives. A plugin that chose
    // the next slot by the number of open archives, now two, would hand out the third slot, which
    // hc still holds.
    EXPECT_EQ(wcx().closeArchive(ha), 0);
    void* hd = openOrNull(writeCrunched(dir.file("d.pp"), d));
    ASSERT_NE(hd, nullptr);
    EXPECT_NE(hd, hb);
    EXPECT_NE(hd, hc);
    EXPECT_EQ(readEntryName(hb), std::optional<std::string>(entryName("b")));
    EXPECT_EQ(readEntryName(hc), std::optional<std::string>(entryName("c")));
    EXPECT_EQ(readEntryName(hd), std::optional<std::string>(entryName("d")));
    // Points at the data so that each handle is checked against its own bytes without copying
    // them.
    const std::pair<void*, const std::vector<uint8_t>*> open[] = {{hb, &b}, {hc, &c}, {hd, &d}};
    for (const auto& [handle, data] : open) {
        EXPECT_EQ(process(handle, PK_EXTRACT, std::nullopt, dir.file("x.bin")), 0);
        EXPECT_EQ(readFile(dir.file("x.bin")), *data);
    }

    // A handle that names no open archive closes the one opened last: d, then c.
    EXPECT_EQ(wcx().closeArchive(nullptr), 0);
    EXPECT_EQ(process(hd, PK_TEST, std::nullopt, std::nullopt), E_BAD_DATA);
    EXPECT_EQ(process(hc, PK_TEST, std::nullopt, std::nullopt), 0);
    // hd was closed above and is now as unknown as null, so this call succeeds by closing c, the
    // newest archive left. The next two lines confirm it: c has become unusable and b still works.
    EXPECT_EQ(wcx().closeArchive(hd), 0);
    EXPECT_EQ(process(hc, PK_TEST, std::nullopt, std::nullopt), E_BAD_DATA);
    EXPECT_EQ(process(hb, PK_TEST, std::nullopt, std::nullopt), 0);
    EXPECT_EQ(wcx().closeArchive(hb), 0);
    // With nothing left open there is no newest archive to fall back on, so the same kind of
    // handle gives an error.
    EXPECT_EQ(wcx().closeArchive(hb), E_ECLOSE);
}

TEST_F(HostCalls, HandlesThatNameNoOpenArchiveReadNothing) {
    void* handle = openOrNull(writeCrunched(dir.file("packed.pp"), sampleBytes(100, 13)));
    ASSERT_NE(handle, nullptr);
    int notASlot = 0;
    // The last one points one byte past a valid handle, so a check that accepted addresses within
    // a slot, and not just its exact start, would be caught.
    void* const strangers[] = {nullptr, &notASlot, static_cast<char*>(handle) + 1};
    for (void* stranger : strangers) {
        tHeaderData header = hostHeader();
        EXPECT_EQ(wcx().readHeader(stranger, &header), E_END_ARCHIVE);
        EXPECT_TRUE(sameBytes(header, hostHeader()));
        // Even PK_SKIP fails here, though it returns 0 on an open archive: the handle is checked
        // before the operation is looked at.
        for (const int operation : {int{PK_TEST}, int{PK_EXTRACT}, int{PK_SKIP}}) {
            EXPECT_EQ(process(stranger, operation, std::nullopt, dir.file("n.bin")), E_BAD_DATA);
        }
        EXPECT_FALSE(fileExists(dir.file("n.bin")));
    }
    // The open archive was not disturbed.
    EXPECT_EQ(readEntryName(handle), std::optional<std::string>(entryName("packed")));

    EXPECT_EQ(wcx().closeArchive(handle), 0);
    // A closed handle behaves like the strangers above, although it was valid a moment ago and the
    // same value may be handed out again.
    EXPECT_EQ(readEntryName(handle), std::nullopt);
    EXPECT_EQ(process(handle, PK_EXTRACT, std::nullopt, dir.file("n.bin")), E_BAD_DATA);
    EXPECT_FALSE(fileExists(dir.file("n.bin")));
}

TEST_F(HostCalls, DeletedArchiveListsButCannotBeExtracted) {
    const std::string archive = writeCrunched(dir.file("gone.pp"), sampleBytes(5000, 14));
    void* handle = openOrNull(archive);
    ASSERT_NE(handle, nullptr);
    fs::remove(archive);

    tHeaderData header = hostHeader();
    ASSERT_EQ(wcx().readHeader(handle, &header), 0);
    EXPECT_EQ(header.FileName, entryName("gone"));
    EXPECT_EQ(header.UnpSize, 5000);
    EXPECT_EQ(process(handle, PK_TEST, std::nullopt, std::nullopt), E_EOPEN);
    EXPECT_EQ(process(handle, PK_EXTRACT, std::nullopt, dir.file("out.bin")), E_EOPEN);
    EXPECT_FALSE(fileExists(dir.file("out.bin")));
    EXPECT_EQ(wcx().closeArchive(handle), 0);
}

// An archive that opened but cannot be read again is not called damaged
// either, in a test or an extraction: the result names the cause, and no
// file is written.
TEST_F(HostCalls, ArchivesThatCannotBeReadNameTheCause) {
    struct Case {
        const char* what;
        // Done after the open; false when this build cannot make the case.
        std::function<bool(const std::string& archive)> spoil;
        std::function<void()> mend;
        int result;
    };
    const Case cases[] = {
        {"no longer crunched",
         [](const std::string& archive) {
             writeFile(archive, std::vector<uint8_t>(64, 'x'));
             return true;
         },
         [] {}, E_UNKNOWN_FORMAT},
        {"its trailer cannot be read",
         [](const std::string&) { return failPluginByteReadsFrom(4); },
         [] { failPluginByteReadsFrom(-1); }, E_EREAD},
        {"no memory for it", [](const std::string&) { return failPluginAllocations(true); },
         [] { failPluginAllocations(false); }, E_NO_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = writeCrunched(dir.file("sound.pp"), sampleBytes(4000, 15));
        void* handle = openOrNull(archive);
        ASSERT_NE(handle, nullptr);
        if (c.spoil(archive)) {
            const int tested = process(handle, PK_TEST, std::nullopt, std::nullopt);
            const int extracted = process(handle, PK_EXTRACT, std::nullopt, dir.file("out.bin"));
            c.mend();
            EXPECT_EQ(tested, c.result);
            EXPECT_EQ(extracted, c.result);
            EXPECT_FALSE(fileExists(dir.file("out.bin")));
        }
        EXPECT_EQ(wcx().closeArchive(handle), 0);
    }
}

#ifndef _WIN32
// A FIFO passes the magic test but cannot seek to its trailer. Its writer
// serves every reader that comes, beginning each with the magic, until the
// open is over.
void* openFifoServedWithTheMagic(const std::string& fifo) {
    if (mkfifo(fifo.c_str(), 0600) != 0) return nullptr;
    std::signal(SIGPIPE, SIG_IGN);
    std::atomic<bool> opened{false};
    std::thread writer([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!opened && std::chrono::steady_clock::now() < deadline) {
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0 && write(fd, "PP20", 4) == 4) {
                // Keep the reader fed until it closes (EPIPE).
                while (!opened && write(fd, "-", 1) == 1) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            if (fd >= 0) close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    void* handle = openOrNull(fifo);
    opened = true;
    writer.join();
    return handle;
}
#endif

// The magic test passes but the decrunched size cannot be read at open: the
// open succeeds and the entry is listed with size 0.
TEST_F(HostCalls, SizeThatCannotBeReadAtOpenIsZero) {
    // An empty optional means that the case cannot be made here and is skipped. An optional that
    // holds null means that the open was refused, which fails the test.
    struct Case {
        const char* what;
        const char* file;
        // The handle; nothing when this build cannot make the case.
        std::function<std::optional<void*>(const std::string& path)> open;
    };
    const Case cases[] = {
        {"size bytes unreadable", "unreadable.pp",
         [](const std::string& path) -> std::optional<void*> {
             writeCrunched(path, sampleBytes(900, 3));
             // The magic fills offsets 0 to 3, so it can still be read while the size in the
             // trailer cannot. The file is written first and the seam is reset straight after the
             // open, so that nothing but the open meets the failing reads.
             if (!failPluginByteReadsFrom(4)) return std::nullopt;
             void* handle = openOrNull(path);
             failPluginByteReadsFrom(-1);
             return handle;
         }},
#ifndef _WIN32
        {"FIFO", "fifo.pp",
         [](const std::string& path) -> std::optional<void*> {
             return openFifoServedWithTheMagic(path);
         }},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Leave a size in the slot that the case will take.
        void* earlier = openOrNull(writeCrunched(dir.file("earlier.pp"), sampleBytes(777, 1)));
        // This open and close prepare the slot. The slot freed last is taken next, so a plugin
        // that failed to reset the size would report the earlier 777 and not 0.
        ASSERT_NE(earlier, nullptr);
        EXPECT_EQ(wcx().closeArchive(earlier), 0);

        const std::optional<void*> handle = c.open(dir.file(c.file));
        if (!handle) continue;
        ASSERT_NE(*handle, nullptr);
        tHeaderData header = hostHeader();
        // An unknown size is no reason to refuse: ReadHeader succeeds and the name comes from the
        // path as usual.
        ASSERT_EQ(wcx().readHeader(*handle, &header), 0);
        EXPECT_EQ(header.UnpSize, 0);
        EXPECT_EQ(header.FileName, entryName(fs::path(c.file).stem().string()));
        EXPECT_EQ(wcx().closeArchive(*handle), 0);
    }
}

}  // namespace
}  // namespace plugintest

// Packing through PackFiles (and, in the 64-bit Windows module, PackFilesW):
// one table of requests, each run in a fresh folder that is compared as a
// whole afterwards, so that a stray temporary file or a lost source fails the
// case; a table of requests onto an archive that is already there (only the
// entry's name replaces it, with the old file's table); sources that are
// crunched already; the progress callback and its cancelling; Unicode
// names. Shared by the direct and the loaded tests; built only where the
// module packs.
#ifdef VORMEX_PACKING

#include "plugin/packing.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include "plugin/host_extension.h"
#endif
#include "tests/plugin/pack_options.h"
#include "tests/plugin/platform_expectations.h"
#include "tests/plugin/scratch.h"
#include "tests/plugin/wcx_functions.h"
#include "tests/support/reference_decoder.h"
#include "vormex/crunch.h"
#include "vormex/decrunch.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace plugintest {
namespace {

namespace fs = std::filesystem;

// Handle value that means "no archive". The tests pass it to setProcessDataProc to set or clear
// the callback that packing uses; a callback set under another handle does not reach packFiles.
void* const kNoArchive = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

// preferred_separator is a wchar_t on Windows, hence the cast. It is a slash or a backslash, so
// narrowing loses nothing.
const char kSeparator = static_cast<char>(fs::path::preferred_separator);

// The name of a parameterized test: the letters and digits of its row's label.
template <typename Row>
std::string labelName(const testing::TestParamInfo<Row>& param) {
    std::string name;
    for (const char* c = param.param.label; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    }
    return name;
}

// "a|b/" as the host's list: each name ended by a zero, the list by a second
// one, with the platform's separator.
std::string hostList(const std::string& names) {
    // The result holds zeros in its middle, so it must be passed on by data() and never rebuilt
    // from a C string. "a|b/" becomes a, zero, b, separator, zero, zero.
    std::string list;
    for (const char c : names) {
        list += c == '|' ? '\0' : c == '/' ? kSeparator : c;
    }
    // Without names no name needs ending, so an empty argument gives a single zero: the empty list
    // of the "no names" case.
    if (!list.empty()) list += '\0';
    return list + '\0';
}

// PackFiles's result for the files `names` ("a|b") of `dir`, packed into
// its file `archive` with `flags`, as the host asks from a panel.
int packInDir(const ScratchDir& dir, const std::string& archive, const std::string& names,
              int flags) {
    std::string packedFile = dir.file(archive);
    std::string srcPath = dir.path.string() + kSeparator;
    std::string addList = hostList(names);
    std::string subPath;
    return wcx().packFiles(packedFile.data(), subPath.data(), srcPath.data(), addList.data(),
                           flags);
}

// Reads until the stream ends instead of asking for the size first, which the procfs test relies
// on because those files report a length of 0. A file that cannot be opened records a failure and
// yields an empty vector, and the test goes on.
std::vector<uint8_t> readPath(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path.string();
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Everything below `root`, folders with a closing '/'.
std::set<std::string> treeOf(const fs::path& root) {
    // A set makes the result independent of the order in which the directory is walked.
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // generic_string gives '/' on every platform, so the names can be compared with those
        // written in the case table, such as "folder/inner.txt".
        std::string name = fs::relative(entry.path(), root).generic_string();
        names.insert(entry.is_directory() ? name + "/" : name);
    }
    return names;
}

// The archive is a crunched image of the best table whose reference decoding
// gives `source`.
void expectCrunchedFrom(const fs::path& archive, const std::vector<uint8_t>& source) {
    // The checks go from cheap to costly, and the ASSERT ones guard the steps after them. As they
    // sit in a helper, a fatal failure leaves only this function; the calling test carries on.
    const std::vector<uint8_t> image = readPath(archive);
    // Must come before the header checks, which form iterators up to byte 8 of the image.
    ASSERT_GE(image.size(), std::size_t{PP_MIN_IMAGE_LENGTH});
    EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "PP20");
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 4, image.begin() + 8),
              (std::vector<uint8_t>{9, 10, 12, 13}));
    EXPECT_EQ(image.size() % 4, 0u);
    uint32_t size = 0;
    // ppGetUSize answers 1 on success. The length it reads is compared with the source before a
    // buffer of that length is allocated, so a wrong length ends the check here.
    ASSERT_EQ(ppGetUSize(image.data(), static_cast<uint32_t>(image.size()), &size), 1);
    ASSERT_EQ(size, source.size());
    std::vector<uint8_t> decoded(size);
    // Decoding goes through the test support's decoder, which returns 0 on success, so the image
    // is not judged by the library that made it. For an empty source the output length is 0 and
    // the buffer pointer may be null.
    ASSERT_EQ(pptest::referenceDecode(image.data(), decoded.data(),
                                      static_cast<uint32_t>(image.size()), size),
              0);
    EXPECT_EQ(decoded, source);
}

// The files every case starts from: a source, a second file and a folder.
struct Sources {
    // Both length and content differ between the two, so an archive made from the wrong file fails
    // the comparison with `source`.
    std::vector<uint8_t> source = sampleBytes(5000, 11);
    std::vector<uint8_t> second = sampleBytes(300, 12);

    // Has to run before a test takes its treeOf snapshot, since these files belong to the expected
    // state. The folder is created before the file inside it is written.
    void writeInto(const ScratchDir& dir) const {
        writeFile(dir.file("src.txt"), source);
        writeFile(dir.file("second.txt"), second);
        fs::create_directories(dir.path / "folder");
        writeFile(dir.file("folder/inner.txt"), second);
    }
};

// What stands at the archive's path before packing: nothing added by the test, a small unrelated
// file, or a second name of src.txt itself.
enum class Before { nothing, oldArchive, hardLinkToSource };

// One request and the state it must leave. `expected` is the return value of packFiles; the two
// flags turn the snapshot taken before the call into the one wanted after it. Whatever the flags
// do not mention, such as second.txt and the folder, must stay in place.
struct PackCase {
    const char* label;
    const char* archive;  // PackedFile, relative to the folder
    const char* subPath;
    const char* names;  // AddList, see hostList
    int flags;
    Before before;
    int expected;
    bool archiveMade;  // then `archive` holds the crunched source
    bool sourceKept;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing case would be shown as
// the raw bytes of the struct, pointers included.
void PrintTo(const PackCase& row, std::ostream* out) {
    *out << row.label;
}

const PackCase kPackCases[] = {
    {"one file", "src.pp", "", "src.txt", 0, Before::nothing, 0, true, true},
    {"paths asked for", "src.pp", "", "src.txt", PK_PACK_SAVE_PATHS, Before::nothing, 0, true,
     true},
    {"a file there that is not crunched is kept", "src.pp", "", "src.txt", 0, Before::oldArchive,
     E_NOT_SUPPORTED, false, true},
    {"a file there that is not crunched is kept, moved", "src.pp", "", "src.txt",
     PK_PACK_MOVE_FILES, Before::oldArchive, E_NOT_SUPPORTED, false, true},
    {"moved", "src.pp", "", "src.txt", PK_PACK_MOVE_FILES, Before::nothing, 0, true, false},
    {"two files", "src.pp", "", "src.txt|second.txt", 0, Before::nothing, E_TOO_MANY_FILES, false,
     true},
    {"two files, moved", "src.pp", "", "src.txt|second.txt", PK_PACK_MOVE_FILES, Before::nothing,
     E_TOO_MANY_FILES, false, true},
    {"a folder and its file", "src.pp", "", "folder/|folder/inner.txt", 0, Before::nothing,
     E_NOT_SUPPORTED, false, true},
    {"a file and a folder", "src.pp", "", "src.txt|folder/", 0, Before::nothing, E_NOT_SUPPORTED,
     false, true},
    {"a folder named like a file", "src.pp", "", "folder", 0, Before::nothing, E_NOT_SUPPORTED,
     false, true},
    {"a path inside the archive", "src.pp", "sub", "src.txt", 0, Before::nothing, E_NOT_SUPPORTED,
     false, true},
    {"encryption", "src.pp", "", "src.txt", PK_PACK_ENCRYPT, Before::nothing, E_NOT_SUPPORTED,
     false, true},
    {"encryption, moved", "src.pp", "", "src.txt", PK_PACK_ENCRYPT | PK_PACK_MOVE_FILES,
     Before::nothing, E_NOT_SUPPORTED, false, true},
    {"no names", "src.pp", "", "", 0, Before::nothing, E_NO_FILES, false, true},
    {"a missing source", "src.pp", "", "absent.txt", 0, Before::nothing, E_EOPEN, false, true},
    {"a folder that does not exist", "none/src.pp", "", "src.txt", 0, Before::nothing, E_ECREATE,
     false, true},
    {"a folder that does not exist, moved", "none/src.pp", "", "src.txt", PK_PACK_MOVE_FILES,
     Before::nothing, E_ECREATE, false, true},
    {"a folder in the archive's place", "folder", "", "src.txt", 0, Before::nothing, E_ECREATE,
     false, true},
    {"the source itself", "src.txt", "", "src.txt", PK_PACK_MOVE_FILES, Before::nothing, E_ECREATE,
     false, true},
    {"the source spelled otherwise", "folder/../src.txt", "", "src.txt", 0, Before::nothing,
     E_ECREATE, false, true},
    {"a hard link to the source", "link.pp", "", "src.txt", PK_PACK_MOVE_FILES,
     Before::hardLinkToSource, E_ECREATE, false, true},
};

class Packing : public testing::TestWithParam<PackCase> {
protected:
    // The callback is state of the module and outlives a single call, so each case starts by
    // clearing it.
    void SetUp() override { wcx().setProcessDataProc(kNoArchive, nullptr); }
};

// Builds the starting folder, derives the expected tree from it, packs once, then compares the
// result code, the names and finally the contents.
TEST_P(Packing, LeavesTheFolderAsExpected) {
    const PackCase& row = GetParam();
    ScratchDir dir;
    const Sources sources;
    sources.writeInto(dir);
    const std::vector<uint8_t> oldArchive = {'o', 'l', 'd'};
    if (row.before == Before::oldArchive) writeFile(dir.file(row.archive), oldArchive);
    if (row.before == Before::hardLinkToSource) {
        // Both names now lead to one file although the paths differ, so comparing path strings is
        // not enough to notice that the archive would overwrite its own source.
        fs::create_hard_link(dir.path / "src.txt", dir.path / row.archive);
    }
    // Taken after the old archive or link is in place. For a replaced archive the insert below
    // changes nothing, as the name is already in the set.
    std::set<std::string> expected = treeOf(dir.path);
    if (row.archiveMade) expected.insert(row.archive);
    if (!row.sourceKept) expected.erase("src.txt");

    // packFiles takes pointers to writable characters, so each argument needs a std::string of its
    // own that lives through the call.
    std::string packedFile = dir.file(row.archive);
    std::string subPath = row.subPath;
    std::string srcPath = dir.path.string() + kSeparator;
    std::string addList = hostList(row.names);
    EXPECT_EQ(wcx().packFiles(packedFile.data(), subPath.data(), srcPath.data(), addList.data(),
                              row.flags),
              row.expected);

    // Comparing the whole tree, not just the archive's name, makes a leftover temporary file or a
    // vanished neighbour fail the case.
    EXPECT_EQ(treeOf(dir.path), expected);
    if (row.archiveMade) expectCrunchedFrom(dir.path / row.archive, sources.source);
    if (row.sourceKept) {
        // treeOf compares names only; this catches a source that is still there but was truncated
        // or overwritten.
        EXPECT_EQ(readFile(dir.file("src.txt")), sources.source);
    }
    if (row.before == Before::oldArchive && !row.archiveMade) {
        EXPECT_EQ(readFile(dir.file(row.archive)), oldArchive);
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, Packing, testing::ValuesIn(kPackCases), labelName<PackCase>);

// What the module told the user through the host's message box, where the
// host has one for plugins (Double Commander on Linux): the record that the
// host hands over, with a message box that keeps the texts.
std::vector<std::string> toldTexts;

#ifndef _WIN32
int recordingMessageBox(char* text, char* /*caption*/, long /*flags*/) {
    toldTexts.emplace_back(text);
    return 1;
}

struct HostMessages {
    HostMessages() {
        toldTexts.clear();
        std::vector<unsigned char> record(vormex::kExtensionRecordSize);
        const auto size = static_cast<uint32_t>(record.size());
        std::memcpy(record.data(), &size, sizeof size);
        const vormex::HostMessageBox box = recordingMessageBox;
        std::memcpy(record.data() + vormex::kExtensionMessageBoxAt, &box, sizeof box);
        wcx().extensionInitialize(record.data());
    }
    ~HostMessages() { wcx().extensionInitialize(nullptr); }
    HostMessages(const HostMessages&) = delete;
    HostMessages& operator=(const HostMessages&) = delete;
    static constexpr bool kSeen = true;
};
#else
// The Windows file managers hand plugins no message box: nothing is seen.
struct HostMessages {
    HostMessages() { toldTexts.clear(); }
    static constexpr bool kSeen = false;
};
#endif

using Widths = std::array<uint8_t, 4>;
// In place of an image's widths: the table that the cruncher chooses.
constexpr Widths kChosenTable = {0, 0, 0, 0};

std::vector<uint8_t> crunchedWithWidths(const std::vector<uint8_t>& source, const Widths& widths) {
    const auto length = static_cast<uint32_t>(source.size());
    std::vector<uint8_t> image(ppCrunchBound(length));
    uint32_t imageLength = 0;
    EXPECT_EQ(ppCrunchBufferWidths(source.data(), length, image.data(),
                                   static_cast<uint32_t>(image.size()), &imageLength,
                                   widths == kChosenTable ? nullptr : widths.data(), PP_LEVEL_MAX,
                                   nullptr, nullptr),
              0);
    image.resize(imageLength);
    return image;
}

// What "intro.pp" holds before the host packs onto it.
enum class Old { crunched, notCrunched, empty, badWidths, magicOnly };

struct OntoCase {
    const char* label;
    Old old;
    Widths oldWidths;   // the old image's table, when it is crunched
    const char* names;  // AddList, see hostList
    int flags;
    const char* efficiency;  // in the INI file; null: the default
    int expected;
    Widths newWidths;  // of the archive when it is replaced
    const char* told;  // part of the message to the user; null: none
};

void PrintTo(const OntoCase& row, std::ostream* out) {
    *out << row.label;
}

constexpr Widths kFast = {9, 9, 9, 9};
constexpr Widths kMediocre = {9, 10, 10, 10};
constexpr Widths kGood = {9, 10, 11, 11};
constexpr Widths kVeryGood = {9, 10, 12, 12};
constexpr Widths kBest = {9, 10, 12, 13};
constexpr Widths kOwnTable = {11, 7, 13, 10};
constexpr Widths kNone = {};

const char kAnotherName[] = "\"other.txt\" cannot be added beside it";
const char kNotCrunched[] = "intro.pp is not a crunched file";

// On Windows the file system takes "INTRO" for "intro"; on Linux it is
// another file.
const int kCapitalsResult = onThisBuild(0, static_cast<int>(E_NOT_SUPPORTED));
const char* const kCapitalsTold = onThisBuild<const char*>(nullptr, "\"INTRO\" cannot be added");

const OntoCase kOntoCases[] = {
    {"the entry's name keeps the fast table", Old::crunched, kFast, "intro", 0, nullptr, 0, kFast,
     nullptr},
    {"an edited entry saved keeps its table", Old::crunched, kVeryGood, "intro", PK_PACK_SAVE_PATHS,
     nullptr, 0, kVeryGood, nullptr},
    {"a table of its own is kept", Old::crunched, kOwnTable, "intro", 0, nullptr, 0, kOwnTable,
     nullptr},
    {"same named in the INI file", Old::crunched, kMediocre, "intro", 0, "same", 0, kMediocre,
     nullptr},
    {"moved", Old::crunched, kFast, "intro", PK_PACK_MOVE_FILES, nullptr, 0, kFast, nullptr},
    {"an explicit table overrides", Old::crunched, kFast, "intro", 0, "good", 0, kGood, nullptr},
    {"best overrides", Old::crunched, kFast, "intro", 0, "best", 0, kBest, nullptr},
    {"the table chosen for the file overrides", Old::crunched, kFast, "intro", 0, "auto", 0,
     kChosenTable, nullptr},
    {"widths that are no table give best", Old::badWidths, kNone, "intro", 0, nullptr, 0, kBest,
     nullptr},
    {"widths that are no table give the options' table", Old::badWidths, kNone, "intro", 0,
     "mediocre", 0, kMediocre, nullptr},
    {"the magic alone gives best", Old::magicOnly, kNone, "intro", 0, nullptr, 0, kBest, nullptr},
    {"the entry's name in capitals", Old::crunched, kFast, "INTRO", 0, nullptr, kCapitalsResult,
     kFast, kCapitalsTold},
    {"another name", Old::crunched, kFast, "other.txt", 0, nullptr, E_NOT_SUPPORTED, kNone,
     kAnotherName},
    {"another name, moved", Old::crunched, kFast, "other.txt", PK_PACK_MOVE_FILES, nullptr,
     E_NOT_SUPPORTED, kNone, kAnotherName},
    {"another name with an explicit table", Old::crunched, kFast, "other.txt", 0, "good",
     E_NOT_SUPPORTED, kNone, kAnotherName},
    {"the entry's name in a folder", Old::crunched, kFast, "sub/intro", 0, nullptr, E_NOT_SUPPORTED,
     kNone, "cannot be added beside it"},
    {"two names, the entry's first", Old::crunched, kFast, "intro|other.txt", 0, nullptr,
     E_NOT_SUPPORTED, kNone, "2 files cannot be put in its place"},
    {"two names, the entry's second, moved", Old::crunched, kFast, "other.txt|intro",
     PK_PACK_MOVE_FILES, nullptr, E_NOT_SUPPORTED, kNone, "2 files cannot be put in its place"},
    {"a file that is not crunched", Old::notCrunched, kNone, "intro", 0, nullptr, E_NOT_SUPPORTED,
     kNone, kNotCrunched},
    {"a file that is not crunched, another name", Old::notCrunched, kNone, "other.txt", 0, nullptr,
     E_NOT_SUPPORTED, kNone, kNotCrunched},
    {"a file that is not crunched, two names", Old::notCrunched, kNone, "intro|other.txt", 0,
     nullptr, E_NOT_SUPPORTED, kNone, kNotCrunched},
    {"an empty file", Old::empty, kNone, "intro", 0, nullptr, E_NOT_SUPPORTED, kNone, kNotCrunched},
};

// The host packs onto the archive it shows open: copying a file into it,
// saving an entry edited in place (PK_PACK_SAVE_PATHS from a temporary
// folder), or packing onto a name that it has already asked the user about.
class PackingOnto : public testing::TestWithParam<OntoCase> {
protected:
    void SetUp() override { wcx().setProcessDataProc(kNoArchive, nullptr); }
    void TearDown() override { forgetIniFile(); }
};

TEST_P(PackingOnto, OnlyTheEntrysNameReplacesIt) {
    const OntoCase& row = GetParam();
    ScratchDir dir;
    const std::vector<uint8_t> newer = sampleBytes(7000, 31);
    const std::vector<uint8_t> older = sampleBytes(6000, 32);
    writeFile(dir.file("intro"), newer);
    writeFile(dir.file("other.txt"), sampleBytes(400, 33));
    fs::create_directories(dir.path / "sub");
    writeFile(dir.file("sub/intro"), sampleBytes(500, 34));
    if (!kWindowsBuild) writeFile(dir.file("INTRO"), sampleBytes(600, 35));
    std::vector<uint8_t> old;
    switch (row.old) {
        case Old::crunched:
            old = crunchedWithWidths(older, row.oldWidths);
            break;
        case Old::notCrunched:
            old = sampleBytes(800, 36);
            break;
        case Old::empty:
            break;
        case Old::badWidths:
            old = crunchedWithWidths(older, kFast);
            old[4] = 0;
            old[7] = 17;
            break;
        case Old::magicOnly:
            old = {'P', 'P', '2', '0'};
            break;
    }
    writeFile(dir.file("intro.pp"), old);
    if (row.efficiency != nullptr) {
        writeFile(dir.file("plugins.ini"), [&] {
            const std::string text = std::string("[vormex]\nefficiency=") + row.efficiency + "\n";
            return std::vector<uint8_t>(text.begin(), text.end());
        }());
        nameIniFile(dir.file("plugins.ini"));
    }
    const std::set<std::string> before = treeOf(dir.path);
    std::set<std::string> expected = before;
    const bool moved = row.expected == 0 && (row.flags & PK_PACK_MOVE_FILES) != 0;
    if (moved) expected.erase("intro");

    const HostMessages messages;
    std::string packedFile = dir.file("intro.pp");
    std::string srcPath = dir.path.string() + kSeparator;
    std::string addList = hostList(row.names);
    EXPECT_EQ(
        wcx().packFiles(packedFile.data(), nullptr, srcPath.data(), addList.data(), row.flags),
        row.expected);

    EXPECT_EQ(treeOf(dir.path), expected);
    const std::vector<uint8_t> image = readPath(dir.path / "intro.pp");
    if (row.expected != 0) {
        EXPECT_TRUE(image == old) << "the archive changed";
    } else {
        ASSERT_GE(image.size(), std::size_t{PP_MIN_IMAGE_LENGTH});
        const std::vector<uint8_t> wanted = crunchedWithWidths(newer, row.newWidths);
        if (row.newWidths != kChosenTable) {
            EXPECT_EQ(Widths({image[4], image[5], image[6], image[7]}), row.newWidths);
        }
        EXPECT_TRUE(image == wanted) << "not the image of the table at level 9";
        std::vector<uint8_t> decoded(newer.size());
        ASSERT_EQ(pptest::referenceDecode(image.data(), decoded.data(),
                                          static_cast<uint32_t>(image.size()),
                                          static_cast<uint32_t>(decoded.size())),
                  0);
        EXPECT_TRUE(decoded == newer);
    }
    if (!moved) {
        EXPECT_EQ(readFile(dir.file("intro")), newer);
    }
    if (HostMessages::kSeen) {
        if (row.told == nullptr) {
            EXPECT_EQ(toldTexts, std::vector<std::string>{});
        } else {
            ASSERT_EQ(toldTexts.size(), 1u);
            EXPECT_NE(toldTexts[0].find(row.told), std::string::npos) << toldTexts[0];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, PackingOnto, testing::ValuesIn(kOntoCases), labelName<OntoCase>);

// A source that begins with the magic is a crunched file already: it is not
// crunched again, onto a new archive or an old one, and nothing is written.
// A damaged one (the magic and text) is refused by the same test as ppcrunch
// refuses it.
TEST(PackingSources, ACrunchedSourceIsNotCrunchedAgain) {
    wcx().setProcessDataProc(kNoArchive, nullptr);
    struct Row {
        const char* what;
        const char* archive;
        const char* source;
        bool validImage;
    };
    for (const Row& row : {Row{"a new archive", "packed.pp.pp", "packed.pp", true},
                           Row{"a new archive, damaged", "packed.pp.pp", "packed.pp", false},
                           Row{"onto the entry's archive", "intro.pp", "intro", true}}) {
        SCOPED_TRACE(row.what);
        ScratchDir dir;
        const std::vector<uint8_t> crunched =
            row.validImage ? crunchedWithWidths(sampleBytes(3000, 41), kBest)
                           : std::vector<uint8_t>{'P', 'P', '2', '0', 't', 'e', 'x', 't'};
        writeFile(dir.file(row.source), crunched);
        const std::vector<uint8_t> old = crunchedWithWidths(sampleBytes(2000, 42), kFast);
        writeFile(dir.file("intro.pp"), old);
        const std::set<std::string> before = treeOf(dir.path);
        const HostMessages messages;
        std::string packedFile = dir.file(row.archive);
        std::string srcPath = dir.path.string() + kSeparator;
        std::string addList = hostList(row.source);
        EXPECT_EQ(wcx().packFiles(packedFile.data(), nullptr, srcPath.data(), addList.data(),
                                  PK_PACK_MOVE_FILES),
                  E_NOT_SUPPORTED);
        EXPECT_EQ(treeOf(dir.path), before);
        EXPECT_EQ(readFile(dir.file(row.source)), crunched);
        EXPECT_EQ(readFile(dir.file("intro.pp")), old);
        if (HostMessages::kSeen) {
            ASSERT_EQ(toldTexts.size(), 1u);
            EXPECT_EQ(toldTexts[0], std::string(row.source) +
                                        " is already a crunched file; it is not crunched "
                                        "again, and nothing was written.");
        }
    }
}

// SrcPath as the host may give it: with or without a closing separator, and
// absent with a complete name in the list.
TEST(PackingSources, FolderAndNameAreJoined) {
    wcx().setProcessDataProc(kNoArchive, nullptr);
    ScratchDir dir;
    const Sources sources;
    sources.writeInto(dir);
    const std::string folder = dir.path.string();
    struct Join {
        std::string srcPath;
        std::string name;
        bool nullSrcPath;
    };
    for (const Join& join :
         {Join{folder + kSeparator, "src.txt", false}, Join{folder, "src.txt", false},
          Join{"", dir.file("src.txt"), false}, Join{"", dir.file("src.txt"), true}}) {
        SCOPED_TRACE(join.srcPath + " + " + join.name);
        std::string packedFile = dir.file("joined.pp");
        std::string srcPath = join.srcPath;
        std::string addList = join.name + std::string(2, '\0');
        std::string subPath;
        EXPECT_EQ(wcx().packFiles(packedFile.data(), subPath.data(),
                                  join.nullSrcPath ? nullptr : srcPath.data(), addList.data(), 0),
                  0);
        expectCrunchedFrom(dir.path / "joined.pp", sources.source);
        // Packed onto, it would take only a file named "joined".
        fs::remove(dir.path / "joined.pp");
    }
}

// Edge sources: empty, one byte, and one longer than the trailer can hold
// (a sparse file, refused before it is read).
TEST(PackingSources, EdgeLengths) {
    wcx().setProcessDataProc(kNoArchive, nullptr);
    struct Edge {
        uintmax_t length;
        int expected;
    };
    for (const Edge edge : {Edge{0, 0}, Edge{1, 0}, Edge{PP_MAX_DECRUNCHED_SIZE + 1u, 24}}) {
        SCOPED_TRACE(edge.length);
        ScratchDir dir;
        writeFile(dir.file("edge.bin"), std::vector<uint8_t>(edge.length == 1 ? 1 : 0, 'x'));
        if (edge.length > 1) fs::resize_file(dir.path / "edge.bin", edge.length);
        EXPECT_EQ(packInDir(dir, "edge.pp", "edge.bin", 0), edge.expected);
        if (edge.expected == 0) {
            expectCrunchedFrom(dir.path / "edge.pp", readPath(dir.path / "edge.bin"));
        } else {
            EXPECT_EQ(treeOf(dir.path), std::set<std::string>{"edge.bin"});
        }
    }
}

#ifndef _WIN32
// A kernel file that claims 4096 bytes and gives a few: the source cannot be
// read whole, and nothing is written.
TEST(PackingSources, ShortReadIsAReadError) {
    const char* kShortFile = "/sys/kernel/uevent_seqnum";
    std::error_code missing;
    if (fs::file_size(kShortFile, missing) != 4096) GTEST_SKIP() << kShortFile << " differs here";
    wcx().setProcessDataProc(kNoArchive, nullptr);
    ScratchDir dir;
    std::string packedFile = dir.file("short.pp");
    std::string addList = hostList(kShortFile);
    std::string empty;
    EXPECT_EQ(wcx().packFiles(packedFile.data(), empty.data(), empty.data(), addList.data(), 0),
              E_EREAD);
    EXPECT_EQ(treeOf(dir.path), std::set<std::string>{});
}
#endif

// What the callback saw; it asks to stop at call `stopAt` (0: never).
struct Recorded {
    // Copies, because the callback's name pointer need not stay valid after the call returns.
    std::vector<std::string> names;
    std::vector<int> sizes;
    int stopAt = 0;
};
// The callback is a plain function without a context argument, so what it records has to live at
// namespace scope. PackingProgress resets it before each test.
Recorded recorded;

int VORMEX_API recordingCallback(char* name, int size) {
    recorded.names.emplace_back(name);
    recorded.sizes.push_back(size);
    // 0 asks packing to stop, 1 to go on. The count is taken after the push, so it starts at 1:
    // stopAt 2 lets the first call pass and stops at the second, and 0 never matches.
    return static_cast<int>(recorded.sizes.size()) == recorded.stopAt ? 0 : 1;
}

class PackingProgress : public testing::Test {
protected:
    void SetUp() override {
        // Clears the record of the test before, including its stopAt, before the callback is
        // installed.
        recorded = Recorded{};
        sources.writeInto(dir);
        writeFile(dir.file("large.txt"), large);
        wcx().setProcessDataProc(kNoArchive, reinterpret_cast<void*>(recordingCallback));
    }
    // Without this the recording callback would stay installed for whatever test packs next.
    void TearDown() override { wcx().setProcessDataProc(kNoArchive, nullptr); }

    int pack() { return packInDir(dir, "large.pp", "large.txt", PK_PACK_MOVE_FILES); }

    ScratchDir dir;
    Sources sources;
    // Over 2 MiB, so that at least three calls are due.
    std::vector<uint8_t> large = sampleBytes(2621440, 13);
};

TEST_F(PackingProgress, ReportsEveryByteUnderTheSourceName) {
    ASSERT_EQ(pack(), 0);
    ASSERT_GE(recorded.sizes.size(), 3u);
    // Each MiB of the source holds the running total of at least one call.
    constexpr long long kMiB = 1 << 20;
    // Holds the index of the MiB in which each running total fell: a total of 1500000 falls in MiB
    // 1.
    std::set<long long> mibsReported;
    long long total = 0;
    for (std::size_t i = 0; i < recorded.sizes.size(); ++i) {
        EXPECT_GE(recorded.sizes[i], 0) << "call " << i;
        EXPECT_EQ(recorded.names[i], dir.file("large.txt")) << "call " << i;
        // The sizes are increments since the last call, not totals, so their sum must come to the
        // source's length.
        total += recorded.sizes[i];
        mibsReported.insert(total / kMiB);
    }
    EXPECT_EQ(total, static_cast<long long>(large.size()));
    // The source is 2621440 bytes, two and a half MiB, so MiB 1 and 2 are checked. A gap of more
    // than a MiB between calls would leave one of them out.
    for (long long mib = 1; mib * kMiB < total; ++mib) {
        EXPECT_EQ(mibsReported.count(mib), 1u) << "no call within MiB " << mib;
    }
    expectCrunchedFrom(dir.path / "large.pp", large);
    EXPECT_FALSE(fileExists(dir.file("large.txt")));
}

TEST_F(PackingProgress, StopsWhenTheCallbackSaysSo) {
    const std::set<std::string> before = treeOf(dir.path);
    // Set here because SetUp has just reset the record.
    recorded.stopAt = 2;
    EXPECT_EQ(pack(), E_EABORTED);
    EXPECT_EQ(recorded.sizes.size(), 2u) << "called again after it asked to stop";
    // The request was a move, yet an aborted one must leave neither a partial archive nor a
    // missing source.
    EXPECT_EQ(treeOf(dir.path), before);
    EXPECT_EQ(readFile(dir.file("large.txt")), large);
}

// Only the handle of no archive sets the packing callback; any other handle
// leaves it as it was.
TEST_F(PackingProgress, KeptOnlyForTheHandleOfNoArchive) {
    int notASlot = 0;
    wcx().setProcessDataProc(nullptr, nullptr);
    wcx().setProcessDataProc(&notASlot, nullptr);
    ASSERT_EQ(pack(), 0);
    EXPECT_FALSE(recorded.sizes.empty());

    writeFile(dir.file("large.txt"), large);
    fs::remove(dir.path / "large.pp");
    recorded = Recorded{};
    wcx().setProcessDataProc(kNoArchive, nullptr);
    wcx().setProcessDataProc(&notASlot, reinterpret_cast<void*>(recordingCallback));
    ASSERT_EQ(pack(), 0);
    EXPECT_TRUE(recorded.sizes.empty()) << "packed with a callback set for another handle";
    expectCrunchedFrom(dir.path / "large.pp", large);
}

// A source saved over while it is crunched is not the file that was read:
// with PK_PACK_MOVE_FILES it is kept, the archive holds what was read, and
// the result is 0.
enum class Change { rewritten, replaced };
// Instructions for changingCallback: which file to change, how, and with what bytes. `done` limits
// the change to the first progress call and later proves that there was one.
struct SourceChange {
    Change change;
    std::string source;
    std::vector<uint8_t> bytes;
    bool done;
};
SourceChange sourceChange;

int VORMEX_API changingCallback(char* /*name*/, int /*size*/) {
    SourceChange& c = sourceChange;
    if (c.done) return 1;
    c.done = true;
    // Rewriting puts new content under the same path; replacing renames a new file over it, so the
    // name then belongs to a different file. A move must notice both before it deletes the source.
    if (c.change == Change::rewritten) {
        writeFile(c.source, c.bytes);
    } else {
        writeFile(c.source + ".new", c.bytes);
        fs::rename(c.source + ".new", c.source);
    }
    return 1;
}

TEST(PackingMove, ASourceChangedDuringTheCrunchIsKept) {
    for (const Change change : {Change::rewritten, Change::replaced}) {
        SCOPED_TRACE(change == Change::rewritten ? "rewritten" : "replaced");
        ScratchDir dir;
        const std::vector<uint8_t> read = sampleBytes(200000, 21);
        writeFile(dir.file("src.txt"), read);
        sourceChange = {change, dir.file("src.txt"), sampleBytes(1234, 22), false};
        wcx().setProcessDataProc(kNoArchive, reinterpret_cast<void*>(changingCallback));
        EXPECT_EQ(packInDir(dir, "src.pp", "src.txt", PK_PACK_MOVE_FILES), 0);
        wcx().setProcessDataProc(kNoArchive, nullptr);
        ASSERT_TRUE(sourceChange.done) << "no progress call during the crunch";
        expectCrunchedFrom(dir.path / "src.pp", read);
        EXPECT_EQ(readFile(dir.file("src.txt")), sourceChange.bytes) << "the new source is lost";
        EXPECT_EQ(treeOf(dir.path), (std::set<std::string>{"src.pp", "src.txt"}));
    }
}

// A file that appears at PackedFile while a new archive is crunched was not
// there when the request was looked at, so nobody was asked about it: it is
// kept, and the archive is not made.
struct Appearing {
    std::string path;
    std::vector<uint8_t> bytes;
    bool done;
};
Appearing appearing;

int VORMEX_API appearingCallback(char* /*name*/, int /*size*/) {
    if (!appearing.done) {
        appearing.done = true;
        writeFile(appearing.path, appearing.bytes);
    }
    return 1;
}

TEST(PackingMove, AFileThatAppearsAtANewArchiveIsKept) {
    ScratchDir dir;
    const std::vector<uint8_t> source = sampleBytes(200000, 24);
    writeFile(dir.file("src.txt"), source);
    appearing = {dir.file("src.pp"), sampleBytes(900, 25), false};
    wcx().setProcessDataProc(kNoArchive, reinterpret_cast<void*>(appearingCallback));
    EXPECT_EQ(packInDir(dir, "src.pp", "src.txt", PK_PACK_MOVE_FILES), E_ECREATE);
    wcx().setProcessDataProc(kNoArchive, nullptr);
    ASSERT_TRUE(appearing.done) << "no progress call during the crunch";
    EXPECT_EQ(readFile(dir.file("src.pp")), appearing.bytes);
    EXPECT_EQ(readFile(dir.file("src.txt")), source);
    EXPECT_EQ(treeOf(dir.path), (std::set<std::string>{"src.pp", "src.txt"}));
}

// The archive gets the source's modification time and, on POSIX, its
// permission bits: a private source gives a private archive.
TEST(PackingMetadata, TheArchiveGetsTheSourcesModeAndTime) {
    wcx().setProcessDataProc(kNoArchive, nullptr);
    ScratchDir dir;
    const std::vector<uint8_t> source = sampleBytes(3000, 23);
    writeFile(dir.file("src.txt"), source);
    setModificationTime(dir.path / "src.txt", {2019, 6, 14, 10, 20, 30});
#ifndef _WIN32
    fs::permissions(dir.path / "src.txt", fs::perms::owner_read | fs::perms::owner_write);
#endif
    ASSERT_EQ(packInDir(dir, "src.pp", "src.txt", 0), 0);
    expectCrunchedFrom(dir.path / "src.pp", source);
    EXPECT_EQ(fs::last_write_time(dir.path / "src.pp"), fs::last_write_time(dir.path / "src.txt"));
#ifndef _WIN32
    EXPECT_EQ(fs::status(dir.path / "src.pp").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
#endif
}

// The archive's temporary file as the host's progress callback finds it
// during the crunch: every file of the folder that the process holds open,
// or (Windows) names there that begin as the layer's temporary files do.
struct TempSeen {
    std::string folder;  // looked in, with its closing separator
    int calls = 0;
    int found = 0;           // temporary files at the first call
    std::uint32_t mode = 0;  // POSIX: the permission bits of the last one
    bool othersMayRead = false;
};
TempSeen tempSeen;

int VORMEX_API lookingCallback(char* /*name*/, int /*size*/) {
    TempSeen& seen = tempSeen;
    if (seen.calls++ != 0) return 1;
#ifdef _WIN32
    for (const auto& entry : fs::directory_iterator(fs::path(seen.folder))) {
        const std::wstring name = entry.path().filename().wstring();
        if (name.rfind(L".vormex-", 0) != 0) continue;
        ++seen.found;
        // Another program's open for reading, sharing everything.
        HANDLE other = CreateFileW(entry.path().c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (other != INVALID_HANDLE_VALUE) {
            seen.othersMayRead = true;
            CloseHandle(other);
        }
    }
#else
    // An unnamed file shows as "FOLDER/#INODE (deleted)", a named one by its
    // name; the source was closed before the crunch.
    std::vector<fs::path> held;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) held.push_back(entry.path());
    for (const fs::path& descriptor : held) {
        std::error_code gone;
        const std::string target = fs::read_symlink(descriptor, gone).string();
        if (gone || target.rfind(seen.folder, 0) != 0) continue;
        struct stat st;
        if (stat(descriptor.c_str(), &st) != 0) continue;
        ++seen.found;
        seen.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
        seen.othersMayRead = (st.st_mode & 044) != 0;
    }
#endif
    return 1;
}

// While the source is crunched, its archive's temporary file is its
// owner's alone: on POSIX 0600, not the source's 0640 with the source's
// group (nor 0644 before it), which the commit gives it only before it
// takes the archive's place; on Windows no other program may open it to
// read. New archives and replaced ones; with and without moving the source.
// Under no_tmpfile the temporary file has a name in the folder.
TEST(PackingMetadata, TheTemporaryFileIsTheOwnersAlone) {
    struct Case {
        const char* label;
        bool before;
        int flags;
    };
    const Case cases[] = {
        {"a new archive", false, 0},
        {"over an archive", true, 0},
        {"a new archive, moved", false, PK_PACK_MOVE_FILES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        // Over a MiB, so that the callback is called during the crunch.
        const std::vector<uint8_t> source = sampleBytes(1500000, 24);
        // Over an archive, the source has the entry's name: a replacement.
        const std::string name = c.before ? "src" : "src.txt";
        writeFile(dir.file(name), source);
        if (c.before) writeCrunched(dir.file("src.pp"), sampleBytes(100, 25));
#ifndef _WIN32
        const bool root = geteuid() == 0;
        fs::permissions(dir.path / name, static_cast<fs::perms>(0640));
        // A group that is not the packer's own, where the test may give it.
        if (root) {
            ASSERT_EQ(chown(dir.file(name).c_str(), 0, 65534), 0);
        }
#endif
        tempSeen = TempSeen{};
        tempSeen.folder = dir.path.string() + kSeparator;
        wcx().setProcessDataProc(kNoArchive, reinterpret_cast<void*>(lookingCallback));
        const std::string packedFile = dir.file("src.pp");
        EXPECT_EQ(packInDir(dir, "src.pp", name, c.flags), 0);
        wcx().setProcessDataProc(kNoArchive, nullptr);
        ASSERT_GT(tempSeen.calls, 1) << "no progress call during the crunch";
        EXPECT_EQ(tempSeen.found, 1) << "temporary files open during the crunch";
        EXPECT_FALSE(tempSeen.othersMayRead) << "others may read the temporary file";
#ifndef _WIN32
        EXPECT_EQ(tempSeen.mode, 0600u);
        struct stat st;
        ASSERT_EQ(stat(packedFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        if (root) {
            EXPECT_EQ(st.st_gid, 65534u);
        }
#endif
        expectCrunchedFrom(packedFile, source);
        const std::set<std::string> left = (c.flags & PK_PACK_MOVE_FILES) != 0
                                               ? std::set<std::string>{"src.pp"}
                                               : std::set<std::string>{"src.pp", name};
        EXPECT_EQ(treeOf(dir.path), left);
    }
}

// A missing folder for the archive is found before the crunch: the host
// sees no progress for work that could not be kept.
TEST_F(PackingProgress, AMissingArchiveFolderIsRefusedBeforeTheCrunch) {
    EXPECT_EQ(packInDir(dir, "none/large.pp", "large.txt", 0), E_ECREATE);
    EXPECT_TRUE(recorded.sizes.empty()) << "crunched before the archive's folder was looked at";
    EXPECT_EQ(readFile(dir.file("large.txt")), large);
}

#ifndef _WIN32
// Files whose length stat does not tell (0 for procfs) are read to their
// end: /proc/version is stable, /proc/cpuinfo may change between reads.
TEST(PackingSources, KernelFilesAreReadToTheirEnd) {
    wcx().setProcessDataProc(kNoArchive, nullptr);
    for (const char* kernelFile : {"/proc/version", "/proc/cpuinfo"}) {
        SCOPED_TRACE(kernelFile);
        std::error_code missing;
        if (fs::file_size(kernelFile, missing) != 0) continue;
        const std::vector<uint8_t> contents = readPath(kernelFile);
        ASSERT_FALSE(contents.empty());
        ScratchDir dir;
        std::string packedFile = dir.file("kernel.pp");
        std::string addList = hostList(kernelFile);
        std::string empty;
        ASSERT_EQ(wcx().packFiles(packedFile.data(), empty.data(), empty.data(), addList.data(), 0),
                  0);
        const std::vector<uint8_t> image = readPath(packedFile);
        uint32_t size = 0;
        ASSERT_EQ(ppGetUSize(image.data(), static_cast<uint32_t>(image.size()), &size), 1);
        if (std::string(kernelFile) == "/proc/version") {
            expectCrunchedFrom(packedFile, contents);
        } else {
            EXPECT_GT(size, 0u) << "crunched as an empty file";
        }
    }
}
#endif

#if VORMEX_WIDE_PATHS
// PackFilesW on names from several scripts, with the W callback, which gets
// the source's UTF-16 name; the list is parsed in its wide form too.
std::vector<std::wstring> recordedWide;

int VORMEX_API recordingCallbackW(wchar_t* name, int /*size*/) {
    recordedWide.emplace_back(name);
    return 1;
}

TEST(PackingWide, UnicodeNames) {
    ScratchDir dir;
    const fs::path folder =
        dir.path /
        fs::path(L"\u043f\u0430\u043f\u043a\u0430-\u03c6\u03ac\u03ba\u03b5\u03bb\u03bf\u03c2");
    fs::create_directories(folder / L"sub");
    const std::wstring name =
        L"\u0395\u03b9\u03c3\u03b1\u03b3\u03c9\u03b3\u03ae-\u5165\u9580-\U0001F3B5";
    const std::vector<uint8_t> source = sampleBytes(20000, 14);
    {
        std::ofstream out(folder / (name + L".txt"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(source.data()),
                  static_cast<std::streamsize>(source.size()));
        ASSERT_TRUE(out);
    }
    std::ofstream(folder / L"other.txt") << "other";
    struct WideCase {
        std::wstring names;  // '|' between names
        int expected;
    };
    recordedWide.clear();
    wcx().setProcessDataProc(kNoArchive, nullptr);
    wcxWide().setProcessDataProcW(kNoArchive, reinterpret_cast<void*>(recordingCallbackW));
    for (const WideCase& row :
         {WideCase{name + L".txt", 0}, WideCase{name + L".txt|other.txt", E_TOO_MANY_FILES},
          WideCase{L"sub\\", E_NOT_SUPPORTED}}) {
        SCOPED_TRACE(row.expected);
        std::wstring packedFile = (folder / (name + L".pp")).wstring();
        std::wstring srcPath = folder.wstring() + L"\\";
        std::wstring subPath;
        std::wstring addList;
        for (const wchar_t c : row.names) addList += c == L'|' ? L'\0' : c;
        addList += std::wstring(2, L'\0');
        EXPECT_EQ(wcxWide().packFilesW(packedFile.data(), subPath.data(), srcPath.data(),
                                       addList.data(), 0),
                  row.expected);
        EXPECT_EQ(fs::exists(packedFile), row.expected == 0);
        if (row.expected == 0) {
            expectCrunchedFrom(packedFile, source);
            fs::remove(packedFile);
        }
    }
    wcxWide().setProcessDataProcW(kNoArchive, nullptr);
    ASSERT_FALSE(recordedWide.empty());
    EXPECT_EQ(recordedWide.front(), (folder / (name + L".txt")).wstring());
    std::set<std::wstring> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename());
    EXPECT_EQ(left, (std::set<std::wstring>{name + L".txt", L"other.txt", L"sub"}));
}

// The entry's name in another case replaces it, as NTFS takes it for the same
// name: beyond ASCII too (the file system's own case folding); another name
// in the same script does not.
TEST(PackingWide, TheEntrysNameInAnotherCaseReplacesIt) {
    wcx().setProcessDataProc(kNoArchive, nullptr);
    wcxWide().setProcessDataProcW(kNoArchive, nullptr);
    struct WideOnto {
        std::wstring archive;  // its entry is the name without ".pp"
        std::wstring given;
        int expected;
    };
    for (const WideOnto& row : {WideOnto{L"\u00c4rger.pp", L"\u00e4RGER", 0},
                                WideOnto{L"\u0395\u0399\u03a3\u0391\u0393\u03a9\u0393\u0397.pp",
                                         L"\u03b5\u03b9\u03c3\u03b1\u03b3\u03c9\u03b3\u03b7", 0},
                                WideOnto{L"\u00c4rger.pp", L"\u00e4rgern", E_NOT_SUPPORTED}}) {
        SCOPED_TRACE(row.expected);
        ScratchDir dir;
        const std::vector<uint8_t> old = crunchedWithWidths(sampleBytes(3000, 51), kFast);
        const std::vector<uint8_t> newer = sampleBytes(4000, 52);
        const fs::path archive = dir.path / row.archive;
        {
            std::ofstream out(archive, std::ios::binary);
            out.write(reinterpret_cast<const char*>(old.data()),
                      static_cast<std::streamsize>(old.size()));
            std::ofstream source(dir.path / row.given, std::ios::binary);
            source.write(reinterpret_cast<const char*>(newer.data()),
                         static_cast<std::streamsize>(newer.size()));
        }
        std::wstring packedFile = archive.wstring();
        std::wstring srcPath = dir.path.wstring() + L"\\";
        std::wstring addList = row.given + std::wstring(2, L'\0');
        EXPECT_EQ(
            wcxWide().packFilesW(packedFile.data(), nullptr, srcPath.data(), addList.data(), 0),
            row.expected);
        const std::vector<uint8_t> image = readPath(archive);
        if (row.expected != 0) {
            EXPECT_TRUE(image == old) << "the archive changed";
        } else {
            EXPECT_TRUE(image == crunchedWithWidths(newer, kFast))
                << "not the new file with the old table";
        }
        EXPECT_EQ(readPath(dir.path / row.given), newer);
        std::set<std::wstring> left;
        for (const auto& entry : fs::directory_iterator(dir.path)) {
            left.insert(entry.path().filename());
        }
        EXPECT_EQ(left, (std::set<std::wstring>{row.archive, row.given}));
    }
}
#endif

}  // namespace
}  // namespace plugintest

#endif

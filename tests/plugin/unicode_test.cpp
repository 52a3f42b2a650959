// The Unicode entry points on real files with names from several scripts,
// their path limits, the slots that they share with the ANSI ones, and the
// detection by content. 64-bit Windows only: the same cases run against the
// plugin linked into the test and against the loaded module.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/plugin/scratch.h"
#include "tests/plugin/wcx_functions.h"
#include "tests/support/cruncher.h"

namespace plugintest {
namespace {

namespace fs = std::filesystem;

// Put into OpenResult before each open. A successful open is expected to leave it there, so
// finding it afterwards shows that the plugin wrote no result.
constexpr int kHostOpenResult = 0x5A5A;
// Fills a header record before the plugin sees it, so that a byte the plugin was not meant to
// write shows up in a memcmp.
constexpr unsigned char kHostFill = 0xCD;

// Files are written and read through the wide C runtime, so that the test
// itself does not depend on the system's code page.
void writeWide(const fs::path& path, const std::vector<uint8_t>& bytes) {
    // An ASSERT here ends this helper but not the calling test, which goes on with the failure
    // recorded.
    std::FILE* stream = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(stream, nullptr) << "cannot create " << path.string();
    // The bytes are written as one item, so a complete write returns 1. Empty data must skip the
    // call, because an item of size zero makes fwrite return 0.
    if (!bytes.empty()) {
        EXPECT_EQ(std::fwrite(bytes.data(), bytes.size(), 1, stream), 1u);
    }
    ASSERT_EQ(std::fclose(stream), 0);
}

// Returns nullopt when the file cannot be opened, which keeps "nothing was written" distinct from
// "an empty file was written". Comparing the result with a byte vector therefore checks existence
// and content together.
std::optional<std::vector<uint8_t>> readWide(const fs::path& path) {
    std::FILE* stream = _wfopen(path.c_str(), L"rb");
    if (stream == nullptr) return std::nullopt;
    std::vector<uint8_t> bytes;
    for (int c; (c = std::fgetc(stream)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(stream);
    return bytes;
}

struct Opened {
    void* handle;
    int openResult;
};

Opened openWide(const std::wstring& path) {
    // ArcName takes a non-const pointer, so the plugin is handed a copy that lives until the call
    // returns.
    std::wstring arcName = path;
    tOpenArchiveDataW data;
    // Clearing the record first means that the fields not set below reach the plugin as zero.
    std::memset(&data, 0, sizeof data);
    data.ArcName = arcName.data();
    data.OpenResult = kHostOpenResult;
    void* handle = wcxWide().openArchiveW(&data);
    return {handle, data.OpenResult};
}

// The ANSI twin of openWide, with the same starting OpenResult, so the two results can be compared
// directly.
Opened openNarrow(const std::string& path) {
    std::string arcName = path;
    tOpenArchiveData data;
    std::memset(&data, 0, sizeof data);
    data.ArcName = arcName.data();
    data.OpenResult = kHostOpenResult;
    void* handle = wcx().openArchive(&data);
    return {handle, data.OpenResult};
}

tHeaderDataExW hostHeaderW() {
    tHeaderDataExW header;
    std::memset(&header, kHostFill, sizeof header);
    return header;
}

// An absent argument reaches the plugin as a null pointer, while an empty string would reach it as
// a pointer to a terminator. The local copies supply the writable buffers that ProcessFileW takes,
// and they outlive the call.
int processWide(void* handle, int operation, const std::optional<std::wstring>& destPath,
                const std::optional<std::wstring>& destName) {
    std::wstring path = destPath.value_or(L"");
    std::wstring name = destName.value_or(L"");
    return wcxWide().processFileW(handle, operation, destPath ? path.data() : nullptr,
                                  destName ? name.data() : nullptr);
}

// Reading a header moves the archive on to its end, so a second call on the same handle gives
// nullopt.
std::optional<std::wstring> readEntryNameW(void* handle) {
    tHeaderDataExW header = hostHeaderW();
    if (wcxWide().readHeaderExW(handle, &header) != 0) return std::nullopt;
    return std::wstring(header.FileName);
}

// Widens char by char without any code page, which is right for ASCII alone. throughAnsi uses it
// on entry names, and the files of its test have ASCII names.
std::wstring widen(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

class Unicode : public testing::Test {
protected:
    // Closes what a test left open when an ASSERT ended it early, since the slots belong to the
    // plugin and would otherwise stay taken for the next test. Closing a null handle frees one
    // open slot and fails once none is left. The bound of 25 lies above the twenty slots, so the
    // loop ends even if closing keeps succeeding. This runs before `dir` is destroyed, so no
    // archive is still open when its folder is removed.
    void TearDown() override {
        for (int i = 0; i < 25 && wcx().closeArchive(nullptr) == 0; ++i) {
        }
    }

    ScratchDir dir;
};

// Listed with the UTF-16 entry name, tested in memory, extracted byte for
// byte, whether DestName is complete or joined under a DestPath.
TEST_F(Unicode, NamesFromEveryScriptListTestAndExtract) {
    struct Case {
        const char* script;
        std::wstring stem;
        std::wstring folder;
    };
    const Case cases[] = {
        {"Greek", L"Ελληνικά", L"φάκελος"},
        {"Cyrillic", L"Кириллица", L"папка"},
        {"CJK", L"漢字の名前", L"目的地フォルダ"},
        {"outside the BMP", L"clef \U0001D11E", L"smile \U0001F600"},
        {"mixed", L"Ω-я-字-\U0001F600", L"ü ß é"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Size and seed both follow from the stem's length, so scripts with stems of different
        // lengths get different data.
        const std::vector<uint8_t> data =
            sampleBytes(5000 + c.stem.size(), static_cast<unsigned>(c.stem.size()));
        const fs::path archive = dir.path / (c.stem + L".pp");
        const fs::path folder = dir.path / c.folder;
        writeWide(archive, pptest::crunch(data));
        // The seconds are even because the packed form counts them in twos; an odd value would not
        // survive the round trip.
        const CalendarTime modified = {2024, 2, 29, 8, 41, 10};
        setModificationTime(archive, modified);
        fs::create_directories(folder);

        const Opened opened = openWide(archive.wstring());
        ASSERT_NE(opened.handle, nullptr);
        EXPECT_EQ(opened.openResult, kHostOpenResult);

        tHeaderDataExW header = hostHeaderW();
        // The expected record starts from the same fill as the real one and receives just the
        // fields the plugin should set. The memcmp below thus also covers the rest of the name
        // buffer after its terminator.
        tHeaderDataExW expected = hostHeaderW();
        const std::wstring entry = L"\\" + c.stem;
        std::memcpy(expected.FileName, entry.c_str(), (entry.size() + 1) * sizeof(wchar_t));
        // PackSize is the size of the whole file on disk, not just of the crunched stream inside
        // it.
        expected.PackSize = static_cast<unsigned>(fs::file_size(archive));
        expected.PackSizeHigh = 0;
        expected.UnpSize = static_cast<unsigned>(data.size());
        expected.UnpSizeHigh = 0;
        expected.FileTime = packedFileTime(modified);
        ASSERT_EQ(wcxWide().readHeaderExW(opened.handle, &header), 0);
        EXPECT_EQ(std::wstring(header.FileName), entry);
        EXPECT_EQ(header.UnpSize, data.size());
        EXPECT_EQ(std::memcmp(&header, &expected, sizeof header), 0)
            << "a field the host owns was written";

        // The test must come before any extraction, while the folder is still empty, or the check
        // that it wrote nothing would prove nothing.
        EXPECT_EQ(processWide(opened.handle, PK_TEST, std::nullopt, std::nullopt), 0);
        EXPECT_TRUE(fs::is_empty(folder)) << "a test wrote a file";
        // The entry's leading backslash is passed on as a host would pass it: the folder joined
        // with "\Ελληνικά" must give the file "Ελληνικά" directly inside that folder.
        EXPECT_EQ(processWide(opened.handle, PK_EXTRACT, folder.wstring(), entry), 0);
        EXPECT_EQ(readWide(folder / c.stem), data);
        const fs::path complete = folder / (c.stem + L".out");
        // With a null DestPath, DestName is the complete path. The same handle extracts a second
        // time, so one header read serves several operations.
        EXPECT_EQ(processWide(opened.handle, PK_EXTRACT, std::nullopt, complete.wstring()), 0);
        EXPECT_EQ(readWide(complete), data);
        // The extracted file must carry the archive's modification time, stamped above, and not
        // the moment of extraction.
        EXPECT_EQ(fs::last_write_time(complete), fs::last_write_time(archive))
            << "the Unicode extraction kept its own time";

        tHeaderDataExW after = hostHeaderW();
        // The archive holds one entry, so the second read reports the end, and it must leave the
        // host's record untouched.
        EXPECT_EQ(wcxWide().readHeaderExW(opened.handle, &after), E_END_ARCHIVE);
        const tHeaderDataExW untouched = hostHeaderW();
        EXPECT_EQ(std::memcmp(&after, &untouched, sizeof after), 0);
        EXPECT_EQ(wcx().closeArchive(opened.handle), 0);
    }
}

// What the host sees of one file through either set of functions.
struct Outcome {
    // Fields that are not reached keep their zero or empty state, so two failed opens compare
    // equal when their results agree. The defaulted comparison takes in every field, including any
    // added later.
    bool opened;
    int openResult;
    std::optional<std::wstring> entryName;
    unsigned unpackedSize;
    int tested;
    int extracted;
    std::optional<std::vector<uint8_t>> written;
    int secondRead;

    bool operator==(const Outcome&) const = default;
};

Outcome throughAnsi(const fs::path& archive, const fs::path& out) {
    Outcome o{};
    const Opened opened = openNarrow(archive.string());
    o.opened = opened.handle != nullptr;
    o.openResult = opened.openResult;
    if (!o.opened) return o;
    tHeaderData header{};
    if (wcx().readHeader(opened.handle, &header) == 0) {
        o.entryName = widen(header.FileName);
        o.unpackedSize = static_cast<unsigned>(header.UnpSize);
    }
    // Both functions must run the same steps in the same order on one handle: header, test,
    // extraction, second header. Otherwise a difference in the handle's state could pass for a
    // difference between the two forms.
    o.tested = wcx().processFile(opened.handle, PK_TEST, nullptr, nullptr);
    std::string destination = out.string();
    o.extracted = wcx().processFile(opened.handle, PK_EXTRACT, nullptr, destination.data());
    // The file is read back whatever the extraction returned, so a failure that still leaves
    // output behind counts as a difference.
    o.written = readWide(out);
    o.secondRead = wcx().readHeader(opened.handle, &header);
    wcx().closeArchive(opened.handle);
    return o;
}

Outcome throughWide(const fs::path& archive, const fs::path& out) {
    Outcome o{};
    const Opened opened = openWide(archive.wstring());
    o.opened = opened.handle != nullptr;
    o.openResult = opened.openResult;
    if (!o.opened) return o;
    tHeaderDataExW header{};
    // The wide record has its own size fields and a UTF-16 name, which need no conversion here.
    // Apart from that the steps match throughAnsi one for one.
    if (wcxWide().readHeaderExW(opened.handle, &header) == 0) {
        o.entryName = std::wstring(header.FileName);
        o.unpackedSize = header.UnpSize;
    }
    o.tested = processWide(opened.handle, PK_TEST, std::nullopt, std::nullopt);
    o.extracted = processWide(opened.handle, PK_EXTRACT, std::nullopt, out.wstring());
    o.written = readWide(out);
    o.secondRead = wcxWide().readHeaderExW(opened.handle, &header);
    wcx().closeArchive(opened.handle);
    return o;
}

TEST_F(Unicode, AnsiAndWideFunctionsGiveTheSameResults) {
    const std::vector<uint8_t> whole = pptest::crunch(sampleBytes(3000, 5));
    // Keeps the first 9 and the last 4 bytes, 13 in all. The magic at the start survives, so the
    // archive still opens and the damage shows only when it is tested or extracted.
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + 9);
    cut.insert(cut.end(), whole.end() - 4, whole.end());
    struct Case {
        const char* file;
        std::optional<std::vector<uint8_t>> bytes;  // none: the file is not there
        bool opens;
    };
    const Case cases[] = {
        {"sound.pp", pptest::crunch(sampleBytes(7000, 3)), true},
        {"empty.pp", pptest::crunch({}), true},
        {"damaged.pp", cut, true},
        {"plain.txt", std::vector<uint8_t>{'p', 'l', 'a', 'i', 'n'}, false},
        {"three.pp", std::vector<uint8_t>{'P', 'P', '2'}, false},
        {"missing.pp", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path archive = dir.path / c.file;
        if (c.bytes) writeWide(archive, *c.bytes);
        // Each form writes to a file of its own, so neither can pass on the other's output.
        const Outcome ansi = throughAnsi(archive, dir.path / "ansi.out");
        const Outcome wide = throughWide(archive, dir.path / "wide.out");
        EXPECT_EQ(ansi.opened, c.opens);
        // Outcome has no printed form, so the numeric results are spelled out here for a failing
        // case.
        EXPECT_TRUE(ansi == wide) << "ANSI: open " << ansi.openResult << ", test " << ansi.tested
                                  << ", extract " << ansi.extracted << "; W: open "
                                  << wide.openResult << ", test " << wide.tested << ", extract "
                                  << wide.extracted;
        // Without the removal, a later case whose extraction fails would read back the file of an
        // earlier one.
        fs::remove(dir.path / "ansi.out");
        fs::remove(dir.path / "wide.out");
    }
}

// A path of `units` UTF-16 units under `base`: folders of 150 units, then a
// file name of 100 to 250 units, beginning with a Cyrillic letter and ending
// in `ending`, so that no component exceeds what a file system allows.
fs::path pathOfLength(const fs::path& base, std::size_t units, const std::wstring& ending) {
    // With a base of 60 units and 1023 wanted, five folders bring the path to 810. The backslash
    // and first letter make it 812, then 208 times 'n' and ".pp" reach 1023, with a file name of
    // 212 units. `units` must exceed the base's length, since the subtraction is unsigned and
    // would wrap.
    std::wstring path = base.wstring();
    while (units - path.size() > 250) path += L"\\" + std::wstring(149, L'd');
    path += L"\\ж";
    path += std::wstring(units - path.size() - ending.size(), L'n');
    path += ending;
    return fs::path(path);
}

// Folders from `base` down to `path`'s folder, through the wide C runtime.
// std::filesystem's recursive removal fails on paths this long under Wine, so
// the test removes what it made with removeDeepTree before the scratch folder
// goes.
void makeDeepFolders(const fs::path& base, const fs::path& path) {
    std::vector<fs::path> folders;
    // Walks up from the file's folder and includes `base` itself. The path must lie under `base`,
    // or the walk would never meet its stopping point.
    for (fs::path p = path.parent_path(); p != base.parent_path(); p = p.parent_path()) {
        folders.push_back(p);
    }
    // _wmkdir makes one level at a time, so the list is run backwards, from the outermost folder
    // in. Its result is ignored; a folder that could not be made shows when the file is written.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) _wmkdir(it->c_str());
}

// Removes the files named, then every folder from their folder up to `base`.
void removeDeepTree(const fs::path& base, const std::vector<fs::path>& files) {
    // _wrmdir removes empty folders only, so the files go first and the folders follow from the
    // deepest up. The list must not be empty, and its files must share one folder, because the
    // walk starts from the first file alone.
    for (const fs::path& file : files) _wremove(file.c_str());
    for (fs::path p = files.front().parent_path(); p != base.parent_path(); p = p.parent_path()) {
        _wrmdir(p.c_str());
    }
}

// The host's limit is 1023 units and the terminator: a longer ArcName is
// refused even when the file is there, a longer destination fails the
// extraction and writes nothing.
TEST_F(Unicode, PathsOfUpTo1023UnitsWork) {
    const std::vector<uint8_t> data = sampleBytes(900, 21);
    // Leaves pathOfLength enough room below the shortest length tried, 1023, to add its folders
    // and a long file name.
    ASSERT_LT(dir.path.wstring().size(), 300u);
    struct Case {
        std::size_t units;
        bool fits;
    };
    for (const Case c : {Case{1023, true}, Case{1024, false}, Case{1100, false}}) {
        SCOPED_TRACE(std::to_string(c.units) + " units");
        const fs::path base = dir.path / "arc";
        const fs::path archive = pathOfLength(base, c.units, L".pp");
        ASSERT_EQ(archive.wstring().size(), c.units);
        makeDeepFolders(base, archive);
        writeWide(archive, pptest::crunch(data));
        const Opened opened = openWide(archive.wstring());
        if (c.fits) {
            EXPECT_NE(opened.handle, nullptr);
            // The entry name loses the three units of ".pp" and gains a leading backslash, so it
            // is two shorter than the file name.
            EXPECT_EQ(readEntryNameW(opened.handle).value_or(L"").size(),
                      archive.filename().wstring().size() - 2);
            EXPECT_EQ(processWide(opened.handle, PK_TEST, std::nullopt, std::nullopt), 0);
            EXPECT_EQ(wcx().closeArchive(opened.handle), 0);
        } else {
            EXPECT_EQ(opened.handle, nullptr);
            // The file exists at this length, so the refusal comes from the length of ArcName and
            // not from a missing file.
            EXPECT_EQ(opened.openResult, E_UNKNOWN_FORMAT);
        }
        removeDeepTree(base, {archive});
    }
    // With every archive closed, closing null must fail; success would mean that a refused open
    // had kept its slot.
    EXPECT_EQ(wcx().closeArchive(nullptr), E_ECLOSE) << "a refused open took a slot";

    const fs::path source = dir.path / L"σύντομο.pp";
    writeWide(source, pptest::crunch(data));
    // One short-named archive stays open for all the destinations below, so the destination's
    // length is the only thing that varies.
    void* handle = openWide(source.wstring()).handle;
    ASSERT_NE(handle, nullptr);
    for (const Case c : {Case{1023, true}, Case{1024, false}}) {
        SCOPED_TRACE("destination of " + std::to_string(c.units) + " units");
        const fs::path base = dir.path / "dst";
        const fs::path destination = pathOfLength(base, c.units, L".bin");
        makeDeepFolders(base, destination);
        EXPECT_EQ(processWide(handle, PK_EXTRACT, std::nullopt, destination.wstring()),
                  c.fits ? 0 : E_ECREATE);
        EXPECT_EQ(readWide(destination), c.fits ? std::optional(data) : std::nullopt);
        // The same length reached by joining DestName under DestPath.
        const std::wstring folder = destination.parent_path().wstring();
        // Swapping the first letter for 'j' keeps the length but gives another name, so the joined
        // extraction cannot be mistaken for the file written just before.
        const std::wstring name = L"j" + destination.filename().wstring().substr(1);
        EXPECT_EQ(processWide(handle, PK_EXTRACT, folder, name), c.fits ? 0 : E_ECREATE);
        // The separator counts too: folder, backslash and name add up to the same `units` as the
        // complete path, so both ways of naming a destination meet the limit at the same point.
        const fs::path joined = folder + L"\\" + name;
        EXPECT_EQ(readWide(joined), c.fits ? std::optional(data) : std::nullopt);
        removeDeepTree(base, {destination, joined});
    }
}

// ProcessFileW names the cause of a failure as ProcessFile does: a
// destination that cannot be made, one that cannot be written, a damaged
// archive; and writes nothing.
TEST_F(Unicode, ExtractionFailuresNameTheirCause) {
    const fs::path sound = dir.path / L"звук.pp";
    const std::vector<uint8_t> whole = pptest::crunch(sampleBytes(3000, 5));
    writeWide(sound, whole);
    // The same cut as in the comparison test: 9 leading and 4 trailing bytes, enough to open but
    // not to decrunch.
    std::vector<uint8_t> cut(9 + 4);
    std::copy_n(whole.begin(), 9, cut.begin());
    std::copy_n(whole.end() - 4, 4, cut.begin() + 9);
    const fs::path damaged = dir.path / L"повреждён.pp";
    writeWide(damaged, cut);
    struct Case {
        const char* what;
        fs::path archive;
        fs::path destination;
        int tested;
        int extracted;
    };
    // The tested column shows whether the archive itself is good, so an error in the extracted
    // column alone points at the destination. Under Wine, drive Z: is by default the Unix root,
    // which makes the second destination /dev/full, a device that opens but refuses every write.
    const Case cases[] = {
        {"into a folder that does not exist", sound, dir.path / L"нет" / L"звук", 0, E_ECREATE},
        {"onto a full device", sound, L"Z:\\dev\\full", 0, E_EWRITE},
        {"a damaged archive", damaged, dir.path / L"ελαττωματικό", E_BAD_DATA, E_BAD_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Opened opened = openWide(c.archive.wstring());
        ASSERT_NE(opened.handle, nullptr);
        EXPECT_EQ(processWide(opened.handle, PK_TEST, std::nullopt, std::nullopt), c.tested);
        EXPECT_EQ(processWide(opened.handle, PK_EXTRACT, std::nullopt, c.destination.wstring()),
                  c.extracted);
        EXPECT_EQ(wcx().closeArchive(opened.handle), 0);
    }
    // Lists the scratch folder once after all cases. A partly written output or a newly made
    // folder would appear beside the two archives.
    std::set<std::wstring> left;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        left.insert(entry.path().filename().wstring());
    }
    EXPECT_EQ(left, (std::set<std::wstring>{L"звук.pp", L"повреждён.pp"})) << "a file was made";
}

// ANSI and W opens draw on the same twenty slots, and a slot opened in one
// form can be read in the other.
TEST_F(Unicode, BothFormsShareTheTwentySlots) {
    const std::vector<uint8_t> data = sampleBytes(300, 8);
    const fs::path archive = dir.path / "shared.pp";
    writeWide(archive, pptest::crunch(data));
    // A set drops duplicates, so its size shows whether two opens were given the same handle.
    std::set<void*> handles;
    for (int i = 0; i < 20; ++i) {
        // Even turns open through ANSI and odd ones through W, ten each, so twenty can be reached
        // only in one shared table.
        const Opened opened =
            i % 2 == 0 ? openNarrow(archive.string()) : openWide(archive.wstring());
        ASSERT_NE(opened.handle, nullptr) << "open " << i;
        handles.insert(opened.handle);
    }
    EXPECT_EQ(handles.size(), 20u);
    EXPECT_EQ(openWide(archive.wstring()).openResult, E_TOO_MANY_FILES);
    EXPECT_EQ(openNarrow(archive.string()).openResult, E_TOO_MANY_FILES);
    // A missing file also gives E_TOO_MANY_FILES, so the full table takes precedence over anything
    // wrong with the file.
    EXPECT_EQ(openWide((dir.path / "missing").wstring()).openResult, E_TOO_MANY_FILES);
    // Each close of a null handle must free one slot, so twenty of them empty the table for the
    // second half.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(wcx().closeArchive(nullptr), 0);

    void* wideOpened = openWide(archive.wstring()).handle;
    void* narrowOpened = openNarrow(archive.string()).handle;
    ASSERT_NE(wideOpened, nullptr);
    ASSERT_NE(narrowOpened, nullptr);
    EXPECT_NE(wideOpened, narrowOpened);
    tHeaderData narrowHeader{};
    // The crossing itself: the ANSI call reads the slot opened through W, and readEntryNameW reads
    // the one opened through ANSI.
    ASSERT_EQ(wcx().readHeader(wideOpened, &narrowHeader), 0);
    EXPECT_STREQ(narrowHeader.FileName, "\\shared");
    EXPECT_EQ(readEntryNameW(narrowOpened), std::optional<std::wstring>(L"\\shared"));
    std::string out = (dir.path / "cross.bin").string();
    // Extraction crosses over too, with the ANSI function working on the handle whose header was
    // read just above.
    EXPECT_EQ(wcx().processFile(wideOpened, PK_EXTRACT, nullptr, out.data()), 0);
    EXPECT_EQ(readWide(out), data);
}

TEST_F(Unicode, CanYouHandleThisFileLooksAtTheMagicOnly) {
    struct Case {
        const wchar_t* file;
        std::optional<std::vector<uint8_t>> bytes;  // none: not created
        int expected;
    };
    // Four bytes "PP20" are enough for a yes, even with nothing after them. "PP21" fails on its
    // last byte, and three bytes are too few, whatever the extension says.
    const Case cases[] = {
        {L"crunched.dat", pptest::crunch(sampleBytes(2000, 4)), 1},
        {L"noextension", pptest::crunch(sampleBytes(10, 4)), 1},
        {L"magic-only.bin", std::vector<uint8_t>{'P', 'P', '2', '0'}, 1},
        {L"データ.bin", pptest::crunch(sampleBytes(100, 6)), 1},
        {L"plain.txt", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}, 0},
        {L"pp21.pp", std::vector<uint8_t>{'P', 'P', '2', '1', 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {L"three.pp", std::vector<uint8_t>{'P', 'P', '2'}, 0},
        {L"empty.pp", std::vector<uint8_t>{}, 0},
        {L"missing.pp", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const fs::path path = dir.path / c.file;
        SCOPED_TRACE(path.string());
        // The case without bytes creates no file, so detection meets a path that cannot be opened
        // and must answer 0.
        if (c.bytes) writeWide(path, *c.bytes);
        std::wstring wide = path.wstring();
        EXPECT_EQ(wcxWide().canYouHandleThisFileW(wide.data()), c.expected);
        // Names that the system's code page cannot hold go through W only.
        if (std::wstring(c.file).find_first_not_of(L"abcdefghijklmnopqrstuvwxyz0123456789.-") ==
            std::wstring::npos) {
            std::string narrow = path.string();
            EXPECT_EQ(wcxWide().canYouHandleThisFile(narrow.data()), c.expected);
        }
    }
    // A folder and a null name are not files to read, and both must simply give 0.
    std::wstring folder = dir.path.wstring();
    EXPECT_EQ(wcxWide().canYouHandleThisFileW(folder.data()), 0);
    EXPECT_EQ(wcxWide().canYouHandleThisFileW(nullptr), 0);
    EXPECT_EQ(wcxWide().canYouHandleThisFile(nullptr), 0);
    // Detection must work without taking a slot, so there is nothing here to close.
    EXPECT_EQ(wcx().closeArchive(nullptr), E_ECLOSE) << "detection opened an archive";
}

}  // namespace
}  // namespace plugintest

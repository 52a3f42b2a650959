// Entry names and extraction destinations, from the path strings alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugin/archives.h"
#include "tests/plugin/platform_expectations.h"

namespace {

using plugintest::onThisBuild;

std::string entryNameOf(const std::string& path) {
    ArchiveSlot slot;
    std::memset(&slot, 0x7E, sizeof slot);
    MakeEntryName(path.c_str(), slot);
    return std::string(slot.entryName);
}

// Windows takes both separators and prefixes a backslash; Linux separates at
// '/' alone, adds no prefix and keeps the leading full stop of a hidden file.
TEST(MakeEntryName, TakesTheLastComponentWithoutItsLastExtension) {
    struct Case {
        const char* path;
        const char* onWindows;
        const char* onLinux;
    };
    const Case cases[] = {
        {"C:\\games\\intro.pp", "\\intro", "C:\\games\\intro"},
        {"D:\\a.b\\readme", "\\readme", "D:\\a"},
        {"D:\\x\\data.tar.pp", "\\data.tar", "D:\\x\\data.tar"},
        {"D:\\x\\.pp", "\\", "D:\\x\\"},
        {"D:\\x\\", "\\", "D:\\x\\"},
        {"\\\\server\\share\\disk.pp", "\\disk", "\\\\server\\share\\disk"},
        {"intro.pp", "\\intro", "intro"},
        {"relative/dir.d/intro.pp", "\\intro", "intro"},
        {"/home/user/games/intro.pp", "\\intro", "intro"},
        {"/home/user/a.b/readme", "\\readme", "readme"},
        {"/home/user/data.tar.pp", "\\data.tar", "data.tar"},
        {"/home/user/.pp", "\\", ".pp"},
        {"/home/user/.config.pp", "\\.config", ".config"},
        {"/home/user/back\\slash.pp", "\\slash", "back\\slash"},
        {"mixed\\first/then.pp", "\\first/then", "then"},
        {"/unix/path/name.", "\\name", "name"},
        {"/unix/path/", "\\", ""},
        {"", "\\", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entryNameOf(c.path), onThisBuild(c.onWindows, c.onLinux)) << c.path;
    }
}

TEST(MakeEntryName, CutsANameThatWouldOverflowTheField) {
    struct Case {
        std::string path;
        std::string onWindows;
        std::string onLinux;
    };
    const Case cases[] = {
        // The added backslash makes 260 characters on Windows: the last one goes.
        {std::string(259, 'n'), "\\" + std::string(258, 'n'), std::string(259, 'n')},
        {std::string(300, 'n'), "\\" + std::string(258, 'n'), std::string(259, 'n')},
        // An extension makes room, so nothing else is cut.
        {std::string(256, 'e') + ".pp", "\\" + std::string(256, 'e'), std::string(256, 'e')},
        {"/d/" + std::string(259, 'f') + ".pp", "\\" + std::string(258, 'f'),
         std::string(259, 'f')},
    };
    for (const Case& c : cases) {
        const std::string entry = entryNameOf(c.path);
        EXPECT_LT(entry.size(), WCX_MAX_PATH);
        EXPECT_EQ(entry, onThisBuild(c.onWindows, c.onLinux)) << c.path.size() << " characters";
    }
}

// DestName alone when it is complete: on Windows with a drive, a root or a
// UNC name, on Linux from the root. Otherwise it is joined to DestPath with
// the platform's separator, unless DestPath ends in one.
TEST(MakeDestination, JoinsRelativeNamesAndKeepsCompleteOnes) {
    struct Case {
        const char* destPath;
        const char* destName;
        const char* onWindows;
        const char* onLinux;
    };
    const Case cases[] = {
        {nullptr, "C:\\out\\a.bin", "C:\\out\\a.bin", "C:\\out\\a.bin"},
        {"", "a.bin", "a.bin", "a.bin"},
        {nullptr, "a.bin", "a.bin", "a.bin"},
        {"C:\\dest", "a.bin", "C:\\dest\\a.bin", "C:\\dest/a.bin"},
        {"C:\\dest\\", "a.bin", "C:\\dest\\a.bin", "C:\\dest\\/a.bin"},
        {"/dest/", "a.bin", "/dest/a.bin", "/dest/a.bin"},
        {"/home/user/right", "intro", "/home/user/right\\intro", "/home/user/right/intro"},
        {"C:\\dest", "sub\\a.bin", "C:\\dest\\sub\\a.bin", "C:\\dest/sub\\a.bin"},
        {"/dest", "sub/a.bin", "/dest\\sub/a.bin", "/dest/sub/a.bin"},
        {"C:\\dest", "D:\\x.bin", "D:\\x.bin", "C:\\dest/D:\\x.bin"},
        {"C:\\dest", "c:x.bin", "c:x.bin", "C:\\dest/c:x.bin"},
        {"C:\\dest", "\\x.bin", "\\x.bin", "C:\\dest/\\x.bin"},
        {"C:\\dest", "\\\\server\\share\\x.bin", "\\\\server\\share\\x.bin",
         "C:\\dest/\\\\server\\share\\x.bin"},
        {"C:\\dest", "/x.bin", "/x.bin", "/x.bin"},
        {"/home/user/right", "/home/user/other/intro", "/home/user/other/intro",
         "/home/user/other/intro"},
    };
    for (const Case& c : cases) {
        char out[WCX_MAX_PATH];
        ASSERT_TRUE(MakeDestination(c.destPath, c.destName, out)) << c.destName;
        EXPECT_EQ(std::string(out), onThisBuild(c.onWindows, c.onLinux))
            << (c.destPath ? c.destPath : "(null)") << " + " << c.destName;
    }
}

TEST(MakeDestination, RefusesNullNamesAndPathsBeyondMaxPath) {
    char out[WCX_MAX_PATH];
    EXPECT_FALSE(MakeDestination(nullptr, nullptr, out));
    EXPECT_FALSE(MakeDestination("C:\\dest", nullptr, out));

    const std::string name259 = "C:\\" + std::string(256, 'a');
    ASSERT_TRUE(MakeDestination(nullptr, name259.c_str(), out));
    EXPECT_EQ(std::string(out), name259);
    EXPECT_FALSE(MakeDestination(nullptr, (name259 + "b").c_str(), out));

    // Joined: DestPath (250) + separator + name.
    const std::string path250 = "C:\\" + std::string(247, 'p');
    EXPECT_TRUE(MakeDestination(path250.c_str(), "12345678", out));
    EXPECT_EQ(std::strlen(out), 259u);
    EXPECT_FALSE(MakeDestination(path250.c_str(), "123456789", out));
    EXPECT_FALSE(MakeDestination((path250 + std::string(20, 'q')).c_str(), "x", out));
}

}  // namespace

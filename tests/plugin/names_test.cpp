// Entry names and extraction destinations, from the path strings alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugin/archives.h"

namespace {

#ifdef _WIN32
const std::string kJoin = "\\";
#else
const std::string kJoin = "/";
#endif

std::string entryNameOf(const std::string& path) {
    ArchiveSlot slot;
    std::memset(&slot, 0x7E, sizeof slot);
    MakeEntryName(path.c_str(), slot);
    return std::string(slot.entryName);
}

TEST(MakeEntryName, TakesTheLastComponentWithoutItsLastExtension) {
    struct Case {
        const char* path;
        const char* entry;
    };
    const Case cases[] = {
        {"C:\\games\\intro.pp", "\\intro"},
        {"D:\\a.b\\readme", "\\readme"},
        {"D:\\x\\data.tar.pp", "\\data.tar"},
        {"D:\\x\\.pp", "\\"},
        {"D:\\x\\", "\\"},
        {"\\\\server\\share\\disk.pp", "\\disk"},
        {"intro.pp", "\\intro"},
        {"relative/dir.d/intro.pp", "\\intro"},
        {"/unix/path/name.", "\\name"},
        {"", "\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(entryNameOf(c.path), c.entry) << c.path;
}

TEST(MakeEntryName, CutsABareNameThatWouldOverflowTheField) {
    // The added backslash would make 260 characters: the last one goes.
    const std::string bare(259, 'n');
    const std::string entry = entryNameOf(bare);
    EXPECT_EQ(entry.size(), WCX_MAX_PATH - 1);
    EXPECT_EQ(entry, "\\" + std::string(258, 'n'));
    // An extension makes room, so nothing else is cut.
    EXPECT_EQ(entryNameOf(std::string(256, 'e') + ".pp"), "\\" + std::string(256, 'e'));
}

struct DestinationCase {
    const char* destPath;
    const char* destName;
    std::string expected;
};

TEST(MakeDestination, JoinsRelativeNamesAndKeepsCompleteOnes) {
    const DestinationCase cases[] = {
        {nullptr, "C:\\out\\a.bin", "C:\\out\\a.bin"},
        {"", "a.bin", "a.bin"},
        {nullptr, "a.bin", "a.bin"},
        {"C:\\dest", "a.bin", "C:\\dest" + kJoin + "a.bin"},
        {"C:\\dest\\", "a.bin", "C:\\dest\\a.bin"},
        {"/dest/", "a.bin", "/dest/a.bin"},
        {"C:\\dest", "sub\\a.bin", "C:\\dest" + kJoin + "sub\\a.bin"},
        {"C:\\dest", "D:\\x.bin", "D:\\x.bin"},
        {"C:\\dest", "c:x.bin", "c:x.bin"},
        {"C:\\dest", "\\x.bin", "\\x.bin"},
        {"C:\\dest", "\\\\server\\share\\x.bin", "\\\\server\\share\\x.bin"},
        {"C:\\dest", "/x.bin", "/x.bin"},
    };
    for (const DestinationCase& c : cases) {
        char out[WCX_MAX_PATH];
        ASSERT_TRUE(MakeDestination(c.destPath, c.destName, out)) << c.destName;
        EXPECT_EQ(std::string(out), c.expected);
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

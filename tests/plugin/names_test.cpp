// Entry names and extraction destinations, from the path strings alone.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "plugin/archives.h"
#include "plugin/paths.h"
#include "tests/plugin/platform_expectations.h"

namespace {

using plugintest::onThisBuild;

struct NamedRules {
    const char* name;
    const PathRules& rules;
};
const NamedRules kBothRules[] = {{"Windows rules", kWindowsPathRules},
                                 {"Linux rules", kLinuxPathRules}};

std::string entryNameOf(const std::string& path, const PathRules& rules) {
    char name[WCX_MAX_PATH];
    std::memset(name, 0x7E, sizeof name);
    makeEntryName(path.c_str(), name, sizeof name, rules);
    return std::string(name);
}

std::string destinationOf(const char* destPath, const char* destName, const PathRules& rules) {
    char out[WCX_MAX_PATH];
    if (!makeDestination(destPath, destName, out, sizeof out, rules)) return "(refused)";
    return std::string(out);
}

// Each row holds under both rule sets. Windows takes both separators, skips
// a leading drive designator and prefixes a backslash; Linux separates at
// '/' alone, adds no prefix and keeps the leading full stop of a hidden file.
TEST(SlotEntryName, TakesTheLastComponentWithoutItsLastExtension) {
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
        {"D:\\a\\v1.0/readme", "\\readme", "readme"},
        {"x\\first/then.pp", "\\then", "then"},
        {"x/first\\then.pp", "\\then", "first\\then"},
        {"C:intro.pp", "\\intro", "C:intro"},
        {"C:", "\\", "C:"},
        {"\\\\server\\share\\disk.pp", "\\disk", "\\\\server\\share\\disk"},
        {"intro.pp", "\\intro", "intro"},
        {"relative/dir.d/intro.pp", "\\intro", "intro"},
        {"/home/user/games/intro.pp", "\\intro", "intro"},
        {"/home/user/a.b/readme", "\\readme", "readme"},
        {"/home/user/data.tar.pp", "\\data.tar", "data.tar"},
        {"/home/user/.pp", "\\", ".pp"},
        {"/home/user/.config.pp", "\\.config", ".config"},
        {"/home/user/back\\slash.pp", "\\slash", "back\\slash"},
        {"/unix/path/name.", "\\name", "name"},
        {"/unix/path/", "\\", ""},
        {"", "\\", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entryNameOf(c.path, kWindowsPathRules), c.onWindows) << c.path;
        EXPECT_EQ(entryNameOf(c.path, kLinuxPathRules), c.onLinux) << c.path;
    }
    // The module takes its own platform's rules.
    ArchiveSlot slot;
    vormex::slotEntryName("x\\first/then.pp", slot);
    EXPECT_EQ(std::string(slot.entryName), onThisBuild("\\then", "then"));
}

TEST(SlotEntryName, CutsANameThatWouldOverflowTheField) {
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
        for (const NamedRules& r : kBothRules) {
            const std::string entry = entryNameOf(c.path, r.rules);
            EXPECT_EQ(entry, r.rules.windowsForms ? c.onWindows : c.onLinux)
                << r.name << ", " << c.path.size() << " characters";
        }
    }
}

// DestName as given when it names its own root (Windows: drive, colon and
// separator, or a UNC name; Linux: from '/') or when there is no DestPath.
// Any other DestName lands under DestPath: its drive designator and leading
// separators go, and the rules' separator joins unless DestPath ends in one.
TEST(HostDestination, JoinsEveryNameThatDoesNotNameItsOwnRoot) {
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
        {nullptr, "\\intro", "\\intro", "\\intro"},
        {"", "C:x", "C:x", "C:x"},
        {"C:\\dest", "a.bin", "C:\\dest\\a.bin", "C:\\dest/a.bin"},
        {"C:\\dest\\", "a.bin", "C:\\dest\\a.bin", "C:\\dest\\/a.bin"},
        {"/dest/", "a.bin", "/dest/a.bin", "/dest/a.bin"},
        {"/home/user/right", "intro", "/home/user/right\\intro", "/home/user/right/intro"},
        {"C:\\dest", "sub\\a.bin", "C:\\dest\\sub\\a.bin", "C:\\dest/sub\\a.bin"},
        {"/dest", "sub/a.bin", "/dest\\sub/a.bin", "/dest/sub/a.bin"},
        {"C:\\dest", "D:\\x.bin", "D:\\x.bin", "C:\\dest/D:\\x.bin"},
        {"C:\\dest", "D:/x.bin", "D:/x.bin", "C:\\dest/D:/x.bin"},
        {"C:\\dest", "c:x.bin", "C:\\dest\\x.bin", "C:\\dest/c:x.bin"},
        {"C:\\dest", "c:\\\\x.bin", "c:\\\\x.bin", "C:\\dest/c:\\\\x.bin"},
        {"C:\\dest", "\\x.bin", "C:\\dest\\x.bin", "C:\\dest/\\x.bin"},
        {"C:\\dest", "\\sub\\good", "C:\\dest\\sub\\good", "C:\\dest/\\sub\\good"},
        {"C:\\dest\\", "\\x.bin", "C:\\dest\\x.bin", "C:\\dest\\/\\x.bin"},
        {"C:\\dest", "\\\\server\\share\\x.bin", "\\\\server\\share\\x.bin",
         "C:\\dest/\\\\server\\share\\x.bin"},
        {"C:\\dest", "//server/share/x.bin", "//server/share/x.bin", "//server/share/x.bin"},
        {"C:\\dest", "/x.bin", "C:\\dest\\x.bin", "/x.bin"},
        {"/home/user/right", "/home/user/other/intro", "/home/user/right\\home/user/other/intro",
         "/home/user/other/intro"},
        {"/home/user/right", "\\intro", "/home/user/right\\intro", "/home/user/right/\\intro"},
        {"C:\\dest", "C:", "C:\\dest\\", "C:\\dest/C:"},
        {"C:\\dest", "\\C:\\x.bin", "C:\\dest\\x.bin", "C:\\dest/\\C:\\x.bin"},
    };
    for (const Case& c : cases) {
        for (const NamedRules& r : kBothRules) {
            EXPECT_EQ(destinationOf(c.destPath, c.destName, r.rules),
                      r.rules.windowsForms ? c.onWindows : c.onLinux)
                << r.name << ": " << (c.destPath ? c.destPath : "(null)") << " + " << c.destName;
        }
    }
    // The module takes its own platform's rules.
    char out[WCX_MAX_PATH];
    ASSERT_TRUE(vormex::hostDestination("C:\\dest", "\\x.bin", out));
    EXPECT_EQ(std::string(out), onThisBuild("C:\\dest\\x.bin", "C:\\dest/\\x.bin"));
}

TEST(HostDestination, RefusesNullNamesAndPathsBeyondMaxPath) {
    char out[WCX_MAX_PATH];
    EXPECT_FALSE(vormex::hostDestination(nullptr, nullptr, out));
    EXPECT_FALSE(vormex::hostDestination("C:\\dest", nullptr, out));

    const std::string name259 = "C:\\" + std::string(256, 'a');
    ASSERT_TRUE(vormex::hostDestination(nullptr, name259.c_str(), out));
    EXPECT_EQ(std::string(out), name259);
    EXPECT_FALSE(vormex::hostDestination(nullptr, (name259 + "b").c_str(), out));

    // Joined: DestPath (250) + separator + name.
    const std::string path250 = "C:\\" + std::string(247, 'p');
    EXPECT_TRUE(vormex::hostDestination(path250.c_str(), "12345678", out));
    EXPECT_EQ(std::strlen(out), 259u);
    EXPECT_FALSE(vormex::hostDestination(path250.c_str(), "123456789", out));
    EXPECT_FALSE(vormex::hostDestination((path250 + std::string(20, 'q')).c_str(), "x", out));
}

// Random paths from the pieces that the rules treat specially: both
// separators, drive designators, full stops, UNC starts and long runs. What
// must hold for every one of them, under both rule sets:
// - an entry name is the rules' prefix and then no separator, at most 259
//   characters, taken from the path itself;
// - with DestPath given and a DestName that does not name its own root, the
//   destination is DestPath, a separator and a part that begins neither with
//   a separator nor with a drive designator, so it lands under DestPath;
// - otherwise the destination is DestName as given, or refused when too long;
// - nothing is written past either field.
TEST(PathRules, PropertiesHoldForRandomPaths) {
    const char* const pieces[] = {"\\", "/",  "\\\\", "//",  "C:",  "z:", ":",
                                  ".",  "..", "name", "a.b", ".pp", " ",  "x"};
    std::mt19937 random(20261218);
    const auto randomPath = [&] {
        std::string path;
        const int count = static_cast<int>(random() % 9);
        for (int i = 0; i < count; ++i) {
            const auto pick = random() % 20;
            if (pick < 14) {
                path += pieces[pick];
            } else {
                // A long run of one character: a name, separators or full stops.
                const char run[] = {'n', '\\', '/', '.', 'C', ':'};
                path.append(random() % 300, run[pick - 14]);
            }
        }
        return path;
    };

    constexpr std::size_t kCanary = 16;
    constexpr char kCanaryByte = 0x5B;
    const auto canaryIntact = [](const char* field) {
        for (std::size_t i = 0; i < kCanary; ++i) {
            if (field[WCX_MAX_PATH + i] != kCanaryByte) return false;
        }
        return true;
    };
    // The rules' definitions, written out here so that the checks do not
    // lean on the code under test.
    const auto separator = [](char c, const PathRules& rules) {
        return c == '/' || (rules.windowsForms && c == '\\');
    };
    const auto separatorIn = [&](const std::string& text, const PathRules& rules) {
        for (const char c : text) {
            if (separator(c, rules)) return true;
        }
        return false;
    };
    const auto driveDesignator = [](const std::string& text, const PathRules& rules) {
        return rules.windowsForms && text.size() >= 2 && (text[0] | 0x20) >= 'a' &&
               (text[0] | 0x20) <= 'z' && text[1] == ':';
    };
    const auto ownRoot = [&](const std::string& text, const PathRules& rules) {
        if (!rules.windowsForms) return !text.empty() && text[0] == '/';
        if (driveDesignator(text, rules)) return text.size() > 2 && separator(text[2], rules);
        return text.size() >= 2 && separator(text[0], rules) && separator(text[1], rules);
    };

    for (int round = 0; round < 20000; ++round) {
        const std::string path = randomPath();
        const std::string destName = randomPath();
        const auto destPathKind = random() % 4;
        // Empty, null, or a path.
        const std::string destPath = destPathKind < 2 ? std::string() : randomPath();
        const char* destPathArg = destPathKind == 1 ? nullptr : destPath.c_str();
        for (const NamedRules& r : kBothRules) {
            SCOPED_TRACE(std::string(r.name) + ": path '" + path + "', DestPath '" +
                         (destPathArg ? destPath : "(null)") + "', DestName '" + destName + "'");

            char entry[WCX_MAX_PATH + kCanary];
            std::memset(entry, kCanaryByte, sizeof entry);
            makeEntryName(path.c_str(), entry, WCX_MAX_PATH, r.rules);
            ASSERT_TRUE(canaryIntact(entry));
            const std::string name(entry);
            ASSERT_LE(name.size(), WCX_MAX_PATH - 1);
            const std::size_t prefix = r.rules.entryPrefix != '\0' ? 1 : 0;
            ASSERT_GE(name.size(), prefix);
            if (prefix != 0) {
                ASSERT_EQ(name[0], r.rules.entryPrefix);
            }
            const std::string bare = name.substr(prefix);
            ASSERT_FALSE(separatorIn(bare, r.rules));
            ASSERT_NE(path.find(bare), std::string::npos);

            char out[WCX_MAX_PATH + kCanary];
            std::memset(out, kCanaryByte, sizeof out);
            const bool made =
                makeDestination(destPathArg, destName.c_str(), out, WCX_MAX_PATH, r.rules);
            ASSERT_TRUE(canaryIntact(out));
            if (!made) {
                ASSERT_GE(destPath.size() + 1 + destName.size(), WCX_MAX_PATH);
                continue;
            }
            const std::string madePath(out);
            ASSERT_LE(madePath.size(), WCX_MAX_PATH - 1);
            if (destPath.empty() || ownRoot(destName, r.rules)) {
                ASSERT_EQ(madePath, destName);
                continue;
            }
            ASSERT_EQ(madePath.compare(0, destPath.size(), destPath), 0);
            std::size_t rest = destPath.size();
            if (!separator(destPath.back(), r.rules)) {
                ASSERT_LT(rest, madePath.size());
                ASSERT_TRUE(separator(madePath[rest], r.rules));
                ++rest;
            }
            const std::string joined = madePath.substr(rest);
            ASSERT_FALSE(!joined.empty() && separator(joined[0], r.rules));
            ASSERT_FALSE(driveDesignator(joined, r.rules));
        }
    }
}

}  // namespace

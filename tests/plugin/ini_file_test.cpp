// The INI reader and writer of the packing options: the text functions on
// tables of texts (what is found, what is changed and that nothing else is),
// and the file functions on real files, natively and under Wine (where they
// are the system's profile functions). Built where the module packs.
#ifdef VORMEX_PACKING

#include "plugin/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/plugin/scratch.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace plugintest {
namespace {

namespace fs = std::filesystem;
using vormex::ini::Entry;
using namespace std::string_literals;

// The value that findValue gives, or "(none)".
std::string found(const std::string& text, const char* section, const char* key,
                  std::size_t capacity = 64) {
    // The filler is not zero, so a value that findValue stores without its own terminator shows up
    // in the comparison instead of passing by luck.
    std::vector<char> value(capacity, '?');
    if (!vormex::ini::findValue(text.data(), text.size(), section, key, value.data(), capacity)) {
        return "(none)";
    }
    return value.data();
}

TEST(IniText, FindsTheFirstValueOfTheFirstSection) {
    struct Row {
        const char* text;
        const char* section;
        const char* key;
        const char* value;
    };
    const Row rows[] = {
        {"[vormex]\nlevel=3\n", "vormex", "level", "3"},
        {"[vormex]\nlevel=3", "vormex", "level", "3"},
        {"[vormex]\r\nlevel=3\r\n", "vormex", "level", "3"},
        {" [ VorMex ] \n\t LEVEL \t=  3 4 \t\n", "vormex", "level", "3 4"},
        {"[a]\nlevel=1\n[vormex]\nlevel=2\n[b]\nlevel=3\n", "vormex", "level", "2"},
        {"[vormex]\nlevel=2\nlevel=5\n", "vormex", "level", "2"},
        {"[vormex]\n[b]\nlevel=5\n", "vormex", "level", "(none)"},
        {"[vormex]\nlevel=2\n[b]\n[vormex]\nlevel=5\n", "vormex", "level", "2"},
        {"level=1\n[vormex]\n", "vormex", "level", "(none)"},
        {"[vormex]\n;level=1\n#level=2\nlevel\n", "vormex", "level", "(none)"},
        {"[vormex]\nlevel=\n", "vormex", "level", "(none)"},
        {"[vormex]\nlevels=1\nleve=2\n", "vormex", "level", "(none)"},
        {"[vormexx]\nlevel=1\n[vorme]\nlevel=2\n", "vormex", "level", "(none)"},
        {"[vormex\nlevel=1\n", "vormex", "level", "(none)"},
        {"[vormex]\nkey=a=b\n", "vormex", "key", "a=b"},
        {"", "vormex", "level", "(none)"},
        {"[vormex]\nlevel=3\0[x]\n", "vormex", "level", "3"},
        // A UTF-8 byte-order mark, which Windows' profile functions read past.
        {"\xEF\xBB\xBF[vormex]\nlevel=3\n", "vormex", "level", "3"},
        {"\xEF\xBB\xBF[vormex]\r\nlevel=3\r\n[b]\r\nlevel=4\r\n", "vormex", "level", "3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(found(row.text, row.section, row.key), row.value);
    }
    // A value that does not fit with its terminator is not cut.
    EXPECT_EQ(found("[s]\nk=12345\n", "s", "k", 6), "12345");
    EXPECT_EQ(found("[s]\nk=123456\n", "s", "k", 6), "(none)");
}

// The text with efficiency=fast and level=3 set in [vormex].
std::string withOptions(const std::string& text) {
    const Entry entries[] = {{"efficiency", "fast"}, {"level", "3"}};
    // setValues is given no capacity, so this bound, worked out from the same section and entries,
    // is all that keeps it inside the buffer. Both calls must get the same arguments.
    std::vector<char> out(vormex::ini::setValuesBound(text.size(), "vormex", entries, 2));
    const std::size_t length =
        vormex::ini::setValues(text.data(), text.size(), "vormex", entries, 2, out.data());
    EXPECT_LE(length, out.size());
    // Built from the returned length and not as a C string, so zero bytes in the text survive.
    return {out.data(), length};
}

TEST(IniText, SetsKeysAndKeepsEverythingElse) {
    struct Row {
        const char* what;
        std::string before;
        std::string after;
    };
    const Row rows[] = {
        {"empty", "", "[vormex]\nefficiency=fast\nlevel=3\n"},
        {"another section", "[a]\nx=1\n", "[a]\nx=1\n\n[vormex]\nefficiency=fast\nlevel=3\n"},
        {"no final line end", "[a]\nx=1", "[a]\nx=1\n\n[vormex]\nefficiency=fast\nlevel=3\n"},
        {"CR LF", "[a]\r\nx=1\r\n", "[a]\r\nx=1\r\n\r\n[vormex]\r\nefficiency=fast\r\nlevel=3\r\n"},
        {"both keys there", "[vormex]\nlevel=9\nefficiency=best\n\n[b]\ny=2\n",
         "[vormex]\nlevel=3\nefficiency=fast\n\n[b]\ny=2\n"},
        {"one key there, written otherwise", "; note\n[VORMEX]\n  Level = 9 ; old\n",
         "; note\n[VORMEX]\nlevel=3\nefficiency=fast\n"},
        {"a key on the last line", "[vormex]\nlevel=9", "[vormex]\nlevel=3\nefficiency=fast\n"},
        {"both on the last lines", "[vormex]\nefficiency=good\nlevel=9",
         "[vormex]\nefficiency=fast\nlevel=3"},
        {"a section between others", "[a]\nx=1\n[vormex]\nold=1\n\n\n[b]\ny=2\n",
         "[a]\nx=1\n[vormex]\nold=1\nefficiency=fast\nlevel=3\n\n\n[b]\ny=2\n"},
        {"the keys in another section", "[b]\nlevel=1\nefficiency=good\n[vormex]\n",
         "[b]\nlevel=1\nefficiency=good\n[vormex]\nefficiency=fast\nlevel=3\n"},
        {"commented keys", "[vormex]\n;level=1\n",
         "[vormex]\n;level=1\nefficiency=fast\nlevel=3\n"},
        {"a key twice", "[vormex]\nlevel=1\nlevel=2\n",
         "[vormex]\nlevel=3\nlevel=2\nefficiency=fast\n"},
        {"the section twice", "[vormex]\nx=1\n[b]\n[vormex]\nlevel=1\n",
         "[vormex]\nx=1\nefficiency=fast\nlevel=3\n[b]\n[vormex]\nlevel=1\n"},
        {"CR LF in the section", "[vormex]\r\nlevel=1\r\n[b]\r\n",
         "[vormex]\r\nlevel=3\r\nefficiency=fast\r\n[b]\r\n"},
        {"bytes of any kind", "[a]\nk=\x01\xfe\0z\n"s,
         "[a]\nk=\x01\xfe\0z\n\n[vormex]\nefficiency=fast\nlevel=3\n"s},
        // A leading UTF-8 byte-order mark is read past and kept.
        {"a byte-order mark before the section", "\xEF\xBB\xBF[vormex]\nlevel=9\n",
         "\xEF\xBB\xBF[vormex]\nlevel=3\nefficiency=fast\n"},
        {"a byte-order mark and CR LF", "\xEF\xBB\xBF[vormex]\r\nlevel=1\r\n[b]\r\n",
         "\xEF\xBB\xBF[vormex]\r\nlevel=3\r\nefficiency=fast\r\n[b]\r\n"},
        {"a byte-order mark alone", "\xEF\xBB\xBF",
         "\xEF\xBB\xBF[vormex]\nefficiency=fast\nlevel=3\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string after = withOptions(row.before);
        EXPECT_EQ(after, row.after);
        EXPECT_EQ(found(after, "vormex", "efficiency"), "fast");
        EXPECT_EQ(found(after, "vormex", "level"), "3");
        EXPECT_EQ(withOptions(after), after) << "setting them again changes something";
    }
}

// The callers are all in blocks left out on Windows, where the function would otherwise raise an
// unused warning.
[[maybe_unused]] std::string readText(const std::string& path) {
    const std::vector<uint8_t> bytes = readFile(path);
    return {bytes.begin(), bytes.end()};
}

void writeText(const std::string& path, const std::string& text) {
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

[[maybe_unused]] std::size_t entriesBelow(const fs::path& folder) {
    std::size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        ++count;
    }
    return count;
}

std::string readFromFile(const std::string& path, const char* section, const char* key) {
    char value[64];
    // The value is copied into the returned string before the local array goes away. A missing
    // file and a missing key both read as "(none)".
    return vormex::ini::readValue(path.c_str(), section, key, value, sizeof value) ? value
                                                                                   : "(none)";
}

TEST(IniFile, WritesItsSectionAndKeepsTheOthers) {
    ScratchDir dir;
    const std::string ini = dir.file("plugins.ini");
    const Entry first[] = {{"efficiency", "good"}, {"level", "5"}};
    // No file exists yet, so this call has to create it along with its section.
    ASSERT_TRUE(vormex::ini::writeValues(ini.c_str(), "vormex", first, 2));
    EXPECT_EQ(readFromFile(ini, "vormex", "efficiency"), "good");
    EXPECT_EQ(readFromFile(ini, "vormex", "level"), "5");

    // The file is replaced behind the writer's back, with the section between two others and only
    // one of the two keys in it. The next write must therefore change level in place, add
    // efficiency and leave both neighbours alone.
    writeText(ini, "[zip]\ncompression=9\n\n[vormex]\nlevel=2\n\n[tar]\nformat=ustar\n");
    const Entry second[] = {{"efficiency", "fast"}, {"level", "7"}};
    ASSERT_TRUE(vormex::ini::writeValues(ini.c_str(), "vormex", second, 2));
    EXPECT_EQ(readFromFile(ini, "zip", "compression"), "9");
    EXPECT_EQ(readFromFile(ini, "tar", "format"), "ustar");
    EXPECT_EQ(readFromFile(ini, "vormex", "efficiency"), "fast");
    EXPECT_EQ(readFromFile(ini, "vormex", "level"), "7");
    // The key format exists, but only in the section that follows, so the lookup has to stop at
    // the next header.
    EXPECT_EQ(readFromFile(ini, "vormex", "format"), "(none)");
#ifndef _WIN32
    // Byte for byte what the text functions give; the system's profile
    // functions on Windows may lay the file out in their own way.
    EXPECT_EQ(
        readText(ini),
        "[zip]\ncompression=9\n\n[vormex]\nlevel=7\nefficiency=fast\n\n[tar]\nformat=ustar\n");
#endif
    // The whole folder is listed because the name of a temporary file is not known here; anything
    // beside the ini file fails the comparison.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"plugins.ini"}) << "a temporary file was left";
}

TEST(IniFile, AFileThatCannotBeWrittenStaysAsItWas) {
    ScratchDir dir;
    const Entry entries[] = {{"level", "1"}};
    const std::string missingFolder = dir.file("none/plugins.ini");
    EXPECT_FALSE(vormex::ini::writeValues(missingFolder.c_str(), "vormex", entries, 1));
    EXPECT_FALSE(fs::exists(dir.path / "none"));
    EXPECT_EQ(readFromFile(missingFolder, "vormex", "level"), "(none)");
    // A folder where the file should be.
    fs::create_directories(dir.path / "folder.ini");
    EXPECT_FALSE(vormex::ini::writeValues(dir.file("folder.ini").c_str(), "vormex", entries, 1));
    EXPECT_TRUE(fs::is_directory(dir.path / "folder.ini"));
    EXPECT_TRUE(fs::is_empty(dir.path / "folder.ini"));
}

// A UTF-8 byte-order mark hides no section: the first one is read and
// written in place, and the mark stays at the start.
TEST(IniFile, ReadsPastAByteOrderMarkAndKeepsIt) {
    ScratchDir dir;
    const std::string ini = dir.file("plugins.ini");
    writeText(ini, "\xEF\xBB\xBF[vormex]\r\nlevel=2\r\n\r\n[zip]\r\nx=1\r\n");
    EXPECT_EQ(readFromFile(ini, "vormex", "level"), "2");
    const Entry entries[] = {{"level", "6"}};
    ASSERT_TRUE(vormex::ini::writeValues(ini.c_str(), "vormex", entries, 1));
    EXPECT_EQ(readFromFile(ini, "vormex", "level"), "6");
    EXPECT_EQ(readFromFile(ini, "zip", "x"), "1");
    const std::string after = readText(ini);
    EXPECT_EQ(after.rfind("\xEF\xBB\xBF[vormex]", 0), 0u) << after;
    EXPECT_EQ(after.find("[vormex]"), after.rfind("[vormex]")) << "a second section: " << after;
#ifndef _WIN32
    EXPECT_EQ(after, "\xEF\xBB\xBF[vormex]\r\nlevel=6\r\n\r\n[zip]\r\nx=1\r\n");
#endif
}

#ifndef _WIN32
// The file is replaced whole by a rename: it keeps its permission bits, and
// a symbolic link keeps pointing at the file that now holds the keys.
TEST(IniFile, ReplacesTheFileBehindALinkAndKeepsItsMode) {
    ScratchDir dir;
    const std::string real = dir.file("real.ini");
    writeText(real, "[a]\nx=1\n");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    fs::create_symlink(real, dir.path / "link.ini");
    const Entry entries[] = {{"level", "4"}};
    ASSERT_TRUE(vormex::ini::writeValues(dir.file("link.ini").c_str(), "vormex", entries, 1));
    EXPECT_TRUE(fs::is_symlink(dir.path / "link.ini"));
    EXPECT_EQ(readText(real), "[a]\nx=1\n\n[vormex]\nlevel=4\n");
    struct stat info;
    ASSERT_EQ(stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // A file that cannot be read is not replaced.
    ASSERT_EQ(chmod(real.c_str(), 0), 0);
    if (geteuid() != 0) {
        EXPECT_FALSE(vormex::ini::writeValues(real.c_str(), "vormex", entries, 1));
        ASSERT_EQ(chmod(real.c_str(), 0600), 0);
        EXPECT_EQ(readText(real), "[a]\nx=1\n\n[vormex]\nlevel=4\n");
    }
}

// Written by root (a host run with sudo, say), the file keeps the owner and
// group that it had, so that its owner's own host can still replace it.
TEST(IniFile, KeepsTheOwnerAndGroupOfTheFile) {
    if (geteuid() != 0) GTEST_SKIP() << "only root gives a file to another owner";
    struct Row {
        uid_t owner;
        gid_t group;
    };
    const Row rows[] = {{65534, 65534}, {65534, 0}, {0, 65534}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.owner) + ":" + std::to_string(row.group));
        ScratchDir dir;
        const std::string ini = dir.file("plugins.ini");
        writeText(ini, "[a]\nx=1\n");
        ASSERT_EQ(chown(ini.c_str(), row.owner, row.group), 0);
        ASSERT_EQ(chmod(ini.c_str(), 0640), 0);
        const Entry entries[] = {{"level", "4"}};
        ASSERT_TRUE(vormex::ini::writeValues(ini.c_str(), "vormex", entries, 1));
        EXPECT_EQ(readText(ini), "[a]\nx=1\n\n[vormex]\nlevel=4\n");
        struct stat info;
        ASSERT_EQ(stat(ini.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, row.owner);
        EXPECT_EQ(info.st_gid, row.group);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
}

// A symbolic link to a file not yet made is followed: its target is created
// and the link stays, whether it names the target from the root, from the
// link's own folder or through another link.
TEST(IniFile, ALinkToAFileNotYetMadeCreatesItsTarget) {
    struct Link {
        const char* name;    // in the scratch folder
        const char* target;  // from the scratch folder's path when it starts with '/'
    };
    struct Row {
        const char* what;
        std::vector<Link> links;  // the first is the INI path
        const char* created;      // null: nothing may be created
    };
    const Row rows[] = {
        {"from the root", {{"link.ini", "/conf/new.ini"}}, "conf/new.ini"},
        {"from the link's folder", {{"links/link.ini", "../conf/new.ini"}}, "conf/new.ini"},
        {"through another link",
         {{"link.ini", "links/hop.ini"}, {"links/hop.ini", "../conf/new.ini"}},
         "conf/new.ini"},
        {"into a folder that does not exist", {{"link.ini", "none/new.ini"}}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScratchDir dir;
        fs::create_directories(dir.path / "conf");
        fs::create_directories(dir.path / "links");
        for (const Link& link : row.links) {
            const std::string target =
                link.target[0] == '/' ? dir.path.string() + link.target : link.target;
            fs::create_symlink(target, dir.path / link.name);
        }
        const std::string ini = dir.file(row.links[0].name);
        const Entry entries[] = {{"level", "4"}};
        EXPECT_EQ(vormex::ini::writeValues(ini.c_str(), "vormex", entries, 1),
                  row.created != nullptr);
        for (const Link& link : row.links) {
            EXPECT_TRUE(fs::is_symlink(dir.path / link.name)) << link.name << " was replaced";
        }
        if (row.created != nullptr && fs::is_regular_file(dir.path / row.created)) {
            EXPECT_EQ(readText(dir.file(row.created)), "[vormex]\nlevel=4\n");
            EXPECT_EQ(readFromFile(ini, "vormex", "level"), "4");
        } else if (row.created != nullptr) {
            ADD_FAILURE() << row.created << " was not made";
        }
        EXPECT_EQ(entriesBelow(dir.path), row.links.size() + 2 + (row.created != nullptr))
            << "something else was made";
    }
}
#endif

}  // namespace
}  // namespace plugintest

#endif

// The packing options as packing sees them: the INI file that the host names
// through PackSetDefaultParams, read again at each packing, every table and
// level reaching the image, and what is ignored (other sections, wrong
// values, records that name no file). On Linux, ConfigurePacker writing the
// options in use. Shared by the direct and the loaded tests; built only
// where the module packs. The dialog of vormex.wcx64 is in
// tests/module/options_dialog_test.cpp.
#ifdef VORMEX_PACKING

#include "tests/plugin/pack_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/plugin/platform_expectations.h"
#include "tests/plugin/scratch.h"
#include "tests/plugin/wcx_functions.h"

namespace plugintest {
namespace {

// The five tables, then the one chosen for each file.
const char* const kTableNames[] = {"fast", "mediocre", "good", "very-good", "best", "auto"};

void writeText(const std::string& path, const std::string& text) {
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

class PackOptions : public testing::Test {
protected:
    void TearDown() override { forgetIniFile(); }

    ScratchDir dir;
    std::string ini = dir.file("plugins.ini");
};

TEST_F(PackOptions, EveryTableAndLevelReachesTheImage) {
    const uint32_t levels[] = {1, 5, 9};
    // The check below tells the options apart by their images.
    std::vector<std::vector<uint8_t>> images;
    for (uint32_t efficiency = 0; efficiency <= PP_EFFICIENCY_AUTO; ++efficiency) {
        for (const uint32_t level : levels) {
            images.push_back(crunchedWith(optionsSource(), efficiency, level));
            for (std::size_t i = 0; i + 1 < images.size(); ++i) {
                ASSERT_NE(images[i], images.back()) << "two options give one image";
            }
        }
    }
    writeText(ini, "");
    nameIniFile(ini);
    // The file is read at each packing: changing it is enough.
    for (uint32_t efficiency = 0; efficiency <= PP_EFFICIENCY_AUTO; ++efficiency) {
        for (const uint32_t level : levels) {
            SCOPED_TRACE(std::string(kTableNames[efficiency]) + " at " + std::to_string(level));
            writeText(ini, "[other]\nefficiency=fast\nlevel=1\n\n[vormex]\nefficiency=" +
                               std::string(kTableNames[efficiency]) +
                               "\nlevel=" + std::to_string(level) + "\n");
            expectPackedWith(packOptionsSource(dir), efficiency, level);
        }
    }
}

TEST_F(PackOptions, MissingOrWrongValuesAreIgnored) {
    struct Row {
        const char* what;
        const char* text;  // null: no file
        uint32_t efficiency;
        uint32_t level;
    };
    const Row rows[] = {
        {"no file", nullptr, PP_EFFICIENCY_BEST, 9},
        {"an empty file", "", PP_EFFICIENCY_BEST, 9},
        {"only the table", "[vormex]\nefficiency=good\n", PP_EFFICIENCY_GOOD, 9},
        {"the table chosen for each file", "[vormex]\nEfficiency=AUTO\nlevel=6\n",
         PP_EFFICIENCY_AUTO, 6},
        {"only the level", "[vormex]\nlevel=2\n", PP_EFFICIENCY_BEST, 2},
        {"case, blanks and CR LF", "[VorMex]\r\n  Efficiency = VERY-GOOD \r\n\tLEVEL=3\r\n",
         PP_EFFICIENCY_VERY_GOOD, 3},
        {"keys of another section", "[other]\nefficiency=fast\nlevel=1\n", PP_EFFICIENCY_BEST, 9},
        {"keys before any section", "efficiency=fast\nlevel=1\n[vormex]\n", PP_EFFICIENCY_BEST, 9},
        {"the next section's keys", "[vormex]\n[next]\nefficiency=fast\nlevel=1\n",
         PP_EFFICIENCY_BEST, 9},
        {"commented out", "[vormex]\n;efficiency=fast\n#level=1\n", PP_EFFICIENCY_BEST, 9},
        {"unknown names", "[vormex]\nefficiency=fastest\nlevel=nine\n", PP_EFFICIENCY_BEST, 9},
        {"a name with a blank inside", "[vormex]\nefficiency=very good\n", PP_EFFICIENCY_BEST, 9},
        {"a table by number", "[vormex]\nefficiency=0\n", PP_EFFICIENCY_BEST, 9},
        // A new archive replaces no file: the same table as it means best.
        {"the replaced file's table", "[vormex]\nefficiency=same\nlevel=5\n", PP_EFFICIENCY_BEST,
         5},
        {"the replaced file's table in capitals", "[vormex]\nefficiency=SAME\n", PP_EFFICIENCY_BEST,
         9},
        {"levels out of range", "[vormex]\nlevel=0\n", PP_EFFICIENCY_BEST, 9},
        {"level 10", "[vormex]\nlevel=10\n", PP_EFFICIENCY_BEST, 9},
        {"a negative level", "[vormex]\nlevel=-1\n", PP_EFFICIENCY_BEST, 9},
        {"a level with more after it", "[vormex]\nlevel=3 ; fast\n", PP_EFFICIENCY_BEST, 9},
        {"empty values", "[vormex]\nefficiency=\nlevel=\n", PP_EFFICIENCY_BEST, 9},
        {"a value too long to be one",
         "[vormex]\nefficiency=fastfastfastfastfastfastfastfastfastfast\n", PP_EFFICIENCY_BEST, 9},
        {"one wrong, one right", "[vormex]\nefficiency=quick\nlevel=4\n", PP_EFFICIENCY_BEST, 4},
        {"the first line of a key counts", "[vormex]\nlevel=2\nlevel=6\n", PP_EFFICIENCY_BEST, 2},
        {"binary bytes", "[vormex]\nefficiency=\x01\xff\nlevel=\x80\n", PP_EFFICIENCY_BEST, 9},
        {"after a UTF-8 byte-order mark", "\xEF\xBB\xBF[vormex]\r\nefficiency=good\r\nlevel=4\r\n",
         PP_EFFICIENCY_GOOD, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.text != nullptr) writeText(ini, row.text);
        nameIniFile(ini);
        expectPackedWith(packOptionsSource(dir), row.efficiency, row.level);
        std::remove(ini.c_str());
    }
}

TEST_F(PackOptions, RecordsThatNameNoFileChangeNothing) {
    writeText(ini, "[vormex]\nefficiency=mediocre\nlevel=1\n");
    nameIniFile(ini);
    const std::string other = dir.file("other.ini");
    writeText(other, "[vormex]\nefficiency=good\nlevel=7\n");

    wcx().packSetDefaultParams(nullptr);
    PackDefaultParamStruct params{};
    std::memcpy(params.DefaultIniName, other.c_str(), other.size() + 1);
    params.size = sizeof params - 1;
    wcx().packSetDefaultParams(&params);
    params.size = 0;
    wcx().packSetDefaultParams(&params);
    // A name without its terminator.
    params.size = sizeof params;
    std::memset(params.DefaultIniName, 'x', sizeof params.DefaultIniName);
    wcx().packSetDefaultParams(&params);
    expectPackedWith(packOptionsSource(dir), PP_EFFICIENCY_MEDIOCRE, 1);

    // An empty name is no file: the session keeps what it had.
    nameIniFile("");
    std::remove(ini.c_str());
    expectPackedWith(packOptionsSource(dir), PP_EFFICIENCY_MEDIOCRE, 1);
    nameIniFile(other);
    expectPackedWith(packOptionsSource(dir), PP_EFFICIENCY_GOOD, 7);
}

TEST_F(PackOptions, WithoutAFileTheDefaultPacks) {
    forgetIniFile();
    expectPackedWith(packOptionsSource(dir), PP_EFFICIENCY_BEST, 9);
}

#ifndef _WIN32
std::string readText(const std::string& path) {
    const std::vector<uint8_t> bytes = readFile(path);
    return {bytes.begin(), bytes.end()};
}

// Without a dialog, configuring writes the options in use into the INI file,
// wrong values replaced by what packing takes, everything else kept.
TEST_F(PackOptions, ConfigurePackerWritesTheOptionsInUse) {
    const std::string before =
        "; the host's plugins\n[other]\nefficiency=fast\n\n[vormex]\nefficiency=fastest\n"
        "level=4\n\n[last]\nk=v";
    writeText(ini, before);
    nameIniFile(ini);
    int notAHandle = 0;
    wcx().configurePacker(&notAHandle, nullptr);
    EXPECT_EQ(notAHandle, 0);
    EXPECT_EQ(readText(ini),
              "; the host's plugins\n[other]\nefficiency=fast\n\n[vormex]\nefficiency=same\n"
              "level=4\n\n[last]\nk=v");

    writeText(ini, "[vormex]\nefficiency=auto\nlevel=2\n");
    wcx().configurePacker(nullptr, nullptr);
    EXPECT_EQ(readText(ini), "[vormex]\nefficiency=auto\nlevel=2\n") << "a right value changed";

    std::remove(ini.c_str());
    wcx().configurePacker(nullptr, nullptr);
    EXPECT_EQ(readText(ini), "[vormex]\nefficiency=same\nlevel=9\n")
        << "a missing file holds the default";
}

// With no INI file named it does nothing, whatever handles it is given, and
// leaves an open archive as it was.
TEST_F(PackOptions, ConfigurePackerWithoutAFileDoesNothing) {
    forgetIniFile();
    const std::vector<uint8_t> data = sampleBytes(500, 5);
    std::string arcName = writeCrunched(dir.file("a.pp"), data);
    tOpenArchiveData open{};
    open.ArcName = arcName.data();
    void* handle = wcx().openArchive(&open);
    ASSERT_NE(handle, nullptr);
    int notAHandle = 0;
    for (void* parent : {static_cast<void*>(nullptr), static_cast<void*>(&notAHandle)}) {
        for (void* instance : {static_cast<void*>(nullptr), handle}) {
            wcx().configurePacker(parent, instance);
        }
    }
    EXPECT_EQ(notAHandle, 0);
    tHeaderData header{};
    EXPECT_EQ(wcx().readHeader(handle, &header), 0);
    EXPECT_EQ(header.FileName, entryName("a"));
    std::string out = dir.file("out.bin");
    EXPECT_EQ(wcx().processFile(handle, PK_EXTRACT, nullptr, out.data()), 0);
    EXPECT_EQ(readFile(out), data);
    EXPECT_EQ(wcx().closeArchive(handle), 0);
    expectPackedWith(packOptionsSource(dir), PP_EFFICIENCY_BEST, 9);
}
#endif

}  // namespace
}  // namespace plugintest

#endif

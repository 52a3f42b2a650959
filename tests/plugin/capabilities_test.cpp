// The capability word, the refused operations and the callback setters, with
// and without open archives. Shared by the direct and the loaded tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/plugin/platform_expectations.h"
#include "tests/plugin/scratch.h"
#include "tests/plugin/wcx_functions.h"

namespace plugintest {
namespace {

namespace fs = std::filesystem;

// The separator is a wide character on Windows, hence the cast to char.
const std::string kSeparator(1, static_cast<char>(fs::path::preferred_separator));

// The callback has no argument for a context, so it counts in this file-wide variable; a test
// resets it before use.
int callbackCalls = 0;

// Returns nonzero, which tells a plugin to carry on, so a call would show in the count without
// stopping the operation.
int VORMEX_API countingCallback(char* /*name*/, int /*value*/) {
    ++callbackCalls;
    return 1;
}

void* asArgument(int(VORMEX_API* callback)(char*, int)) {
    return reinterpret_cast<void*>(callback);
}

// ArcName is not const, so the path is copied into a writable string that lives only until this
// function returns. The remaining fields are zero.
void* open(const std::string& path) {
    std::string arcName = path;
    tOpenArchiveData data{};
    data.ArcName = arcName.data();
    return wcx().openArchive(&data);
}

class Capabilities : public testing::Test {
protected:
    void TearDown() override {
        // Some tests leave their archive open. CloseArchive with null is repeated until it no
        // longer returns 0, and the limit of 25 ends the loop even if it keeps returning 0.
        for (int i = 0; i < 25 && wcx().closeArchive(nullptr) == 0; ++i) {
        }
    }

    ScratchDir dir;
};

// PK_CAPS_NEW and PK_CAPS_OPTIONS everywhere; PK_CAPS_BY_CONTENT only where
// CanYouHandleThisFile is exported; PK_CAPS_SEARCHTEXT on Linux.
TEST_F(Capabilities, WordIsTheSameWhateverIsOpen) {
#if VORMEX_WIDE_PATHS
    EXPECT_EQ(wcx().getPackerCaps(), PK_CAPS_NEW | PK_CAPS_OPTIONS | PK_CAPS_BY_CONTENT);
#elif !defined(_WIN32)
    EXPECT_EQ(wcx().getPackerCaps(),
              PK_CAPS_NEW | PK_CAPS_OPTIONS | PK_CAPS_BY_CONTENT | PK_CAPS_SEARCHTEXT);
#else
    EXPECT_EQ(wcx().getPackerCaps(), PK_CAPS_NEW | PK_CAPS_OPTIONS);
#endif
    // Ties the constant to the flags spelled out above, so the checks with an archive open and
    // closed can use it alone.
    EXPECT_EQ(wcx().getPackerCaps(), kPackerCaps);
    void* handle = open(writeCrunched(dir.file("a.pp"), sampleBytes(100, 1)));
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(wcx().getPackerCaps(), kPackerCaps);
    EXPECT_EQ(wcx().closeArchive(handle), 0);
    EXPECT_EQ(wcx().getPackerCaps(), kPackerCaps);
}

#ifdef VORMEX_PACKING
// Where the module packs, null arguments name no file to pack (packing_test.cpp
// has the rest).
TEST_F(Capabilities, PackFilesWithNullArgumentsTouchesNoFile) {
    const std::vector<uint8_t> source = sampleBytes(400, 2);
    writeFile(dir.file("src.txt"), source);
    EXPECT_EQ(wcx().packFiles(nullptr, nullptr, nullptr, nullptr, 0), 22);  // E_NO_FILES
    EXPECT_EQ(readFile(dir.file("src.txt")), source);
}
#else
TEST_F(Capabilities, PackFilesRefusesAndTouchesNoFile) {
    // Null arguments must be refused with the same code as the complete request below.
    EXPECT_EQ(wcx().packFiles(nullptr, nullptr, nullptr, nullptr, 0), E_NOT_SUPPORTED);

    const std::vector<uint8_t> source = sampleBytes(400, 2);
    writeFile(dir.file("src.txt"), source);
    std::string packed = dir.file("new.pp");
    std::string subPath;
    std::string srcPath = dir.path.string() + kSeparator;
    // The list ends with two nulls: 7 characters and 2 nulls make 9. Without the length, the
    // string would stop at the first null.
    std::string addList("src.txt\0\0", 9);
    // -1 sets all the bits, so no flag may turn the refusal into another answer.
    for (const int flags : {0, 1, 2, 3, -1}) {
        EXPECT_EQ(
            wcx().packFiles(packed.data(), subPath.data(), srcPath.data(), addList.data(), flags),
            E_NOT_SUPPORTED);
    }
    EXPECT_FALSE(fileExists(packed));
    EXPECT_EQ(readFile(dir.file("src.txt")), source);
}
#endif

TEST_F(Capabilities, DeleteFilesRefusesAndLeavesTheArchiveAsItWas) {
    EXPECT_EQ(wcx().deleteFiles(nullptr, nullptr), E_NOT_SUPPORTED);

    const std::vector<uint8_t> data = sampleBytes(900, 3);
    std::string archive = writeCrunched(dir.file("kept.pp"), data);
    const std::vector<uint8_t> crunched = readFile(archive);
    void* handle = open(archive);
    ASSERT_NE(handle, nullptr);
    // Five characters and the two closing nulls make 7.
    std::string deleteList("\\kept\0\0", 7);
    EXPECT_EQ(wcx().deleteFiles(archive.data(), deleteList.data()), E_NOT_SUPPORTED);
    EXPECT_EQ(readFile(archive), crunched);

    std::string out = dir.file("out.bin");
    // The handle was opened before the refused deletion and must still extract the whole file
    // after it.
    EXPECT_EQ(wcx().processFile(handle, PK_EXTRACT, nullptr, out.data()), 0);
    EXPECT_EQ(readFile(out), data);
}

TEST_F(Capabilities, CallbackSettersKeepNothing) {
    const std::vector<uint8_t> data = sampleBytes(3000, 4);
    void* handle = open(writeCrunched(dir.file("a.pp"), data));
    ASSERT_NE(handle, nullptr);
    // Its address stands for a handle that OpenArchive never returned; the setters must accept it
    // without harm.
    int notASlot = 0;

    callbackCalls = 0;
    // Each target gets null first and the callback last, so a setter that stored its argument
    // would be left holding the callback during the operations below.
    for (void* target : {static_cast<void*>(nullptr), handle, static_cast<void*>(&notASlot)}) {
        wcx().setChangeVolProc(target, nullptr);
        wcx().setProcessDataProc(target, nullptr);
        wcx().setChangeVolProc(target, asArgument(countingCallback));
        wcx().setProcessDataProc(target, asArgument(countingCallback));
    }
    std::string out = dir.file("out.bin");
    // Testing and extracting both process the whole file, which gives a stored callback two
    // chances to be called.
    EXPECT_EQ(wcx().processFile(handle, PK_TEST, nullptr, nullptr), 0);
    EXPECT_EQ(wcx().processFile(handle, PK_EXTRACT, nullptr, out.data()), 0);
    EXPECT_EQ(readFile(out), data);
    EXPECT_EQ(callbackCalls, 0) << "a callback passed to a setter was called";
    // The setters did not disturb the open archive.
    tHeaderData header{};
    EXPECT_EQ(wcx().readHeader(handle, &header), 0);
    EXPECT_EQ(header.FileName, entryName("a"));
}

}  // namespace
}  // namespace plugintest

/*
 * Packs one fixed source through the plugin's own entry points and checks the archive against what
 * the library linked into the test gives for the same options. The INI file is named first, since
 * the options come from it; then the source is packed and the bytes read back. The expected image
 * is crunched afresh for each check, and a separate decoder must restore the source.
 */
#ifdef VORMEX_PACKING

#include "tests/plugin/pack_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "decrunch/format.h"
#include "tests/plugin/wcx_functions.h"
#include "tests/support/reference_decoder.h"
#include "vormex/crunch.h"

namespace plugintest {

namespace {

void* const kNoArchive = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

}  // namespace

void nameIniFile(const std::string& iniPath) {
    PackDefaultParamStruct params{};
    params.size = sizeof params;
    params.PluginInterfaceVersionLow = 22;
    params.PluginInterfaceVersionHi = 2;
    // Strictly less, because the copy below takes the closing zero too.
    ASSERT_LT(iniPath.size(), sizeof params.DefaultIniName);
    std::memcpy(params.DefaultIniName, iniPath.c_str(), iniPath.size() + 1);
    wcx().packSetDefaultParams(&params);
}

void forgetIniFile() {
    const ScratchDir gone;
    nameIniFile(gone.file("none.ini"));
    nameIniFile("");
}

const std::vector<uint8_t>& optionsSource() {
    // Made once, on the first call, so the returned reference stays valid and each check compares
    // the same bytes.
    static const std::vector<uint8_t> source = sampleBytes(24000, 21);
    return source;
}

std::vector<uint8_t> packOptionsSource(const ScratchDir& dir) {
    // A progress callback left set by an earlier test would still be called here.
    wcx().setProcessDataProc(kNoArchive, nullptr);
    writeFile(dir.file("options.txt"), optionsSource());
    std::string packedFile = dir.file("options.pp");
    std::string srcPath =
        dir.path.string() + static_cast<char>(std::filesystem::path::preferred_separator);
    // The explicit length keeps both zeros, the name's and the list's: 11 characters + 2 = 13.
    // Without it the string would end at the first zero.
    std::string addList("options.txt\0\0", 13);
    std::string subPath;
    const int result =
        wcx().packFiles(packedFile.data(), subPath.data(), srcPath.data(), addList.data(), 0);
    EXPECT_EQ(result, 0);
    if (result != 0) return {};
    std::vector<uint8_t> image = readFile(packedFile);
    // Packing onto an archive left here would be refused at the next call, as its entry is
    // "options", not "options.txt".
    std::filesystem::remove(packedFile);
    return image;
}

std::vector<uint8_t> crunchedWith(const std::vector<uint8_t>& source, uint32_t efficiency,
                                  uint32_t level) {
    const auto length = static_cast<uint32_t>(source.size());
    std::vector<uint8_t> image(ppCrunchBound(length));
    uint32_t imageLength = 0;
    EXPECT_EQ(
        ppCrunchBuffer(source.data(), length, image.data(), static_cast<uint32_t>(image.size()),
                       &imageLength, efficiency, level, nullptr, nullptr),
        0);
    image.resize(imageLength);
    return image;
}

void expectPackedWith(const std::vector<uint8_t>& image, uint32_t efficiency, uint32_t level) {
    ASSERT_LE(efficiency, uint32_t{PP_EFFICIENCY_AUTO});
    // Bytes 4 to 7 are read next, so a short or empty image, as after a failed packing, must stop
    // here.
    ASSERT_GE(image.size(), std::size_t{PP_MIN_IMAGE_LENGTH});
    // The table chosen for each file is the image's own (the image below
    // shows it); on this source it is none of the five.
    const std::vector<uint8_t> table(image.begin() + 4, image.begin() + 8);
    // With efficiency 2, only table 2 may match.
    for (std::size_t e = 0; e < vormex::format::kStandardTableCount; ++e) {
        const auto& widths = vormex::format::kStandardTables[e].widths;
        EXPECT_EQ(table == std::vector<uint8_t>(std::begin(widths), std::end(widths)),
                  e == efficiency)
            << "table " << e;
    }
    // Compared inside EXPECT_TRUE, so a failure does not print thousands of bytes.
    EXPECT_TRUE(image == crunchedWith(optionsSource(), efficiency, level))
        << "not the image of efficiency " << efficiency << " at level " << level;
    const std::vector<uint8_t>& source = optionsSource();
    std::vector<uint8_t> decoded(source.size());
    ASSERT_EQ(
        pptest::referenceDecode(image.data(), decoded.data(), static_cast<uint32_t>(image.size()),
                                static_cast<uint32_t>(decoded.size())),
        0);
    EXPECT_TRUE(decoded == source);
}

}  // namespace plugintest

#endif

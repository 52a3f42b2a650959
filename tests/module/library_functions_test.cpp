// The pp functions called through the loaded module, each looked up under
// the name that the module exports it by: the decorated name on Windows
// ("_ppIsPPFile@4", the plain one is not exported there), the plain name on
// Linux.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/module/loaded_module.h"
#include "tests/plugin/scratch.h"
#include "tests/support/cruncher.h"
#include "tests/support/full_folder.h"
#include "vormex/decrunch.h"

namespace moduletest {
namespace {

// `argumentBytes` is the size of the function's argument list.
std::string exportName(const char* function, int argumentBytes) {
#ifdef _WIN32
    std::string name = "_";
    name.append(function).append("@").append(std::to_string(argumentBytes));
    return name;
#else
    static_cast<void>(argumentBytes);
    return function;
#endif
}

template <typename Function>
Function libraryFunction(const char* function, int argumentBytes) {
    return exported<Function>(exportName(function, argumentBytes).c_str());
}

// Each function with its own number of arguments: on Windows a wrong count
// would unbalance the stack.
TEST(LibraryFunctions, WorkThroughTheLoadedModule) {
    ASSERT_NE(loadedModule(), nullptr) << loadError();
    using IsPPFile = int(VORMEX_API*)(const char*);
    using GetUSize = int(VORMEX_API*)(const unsigned char*, uint32_t, uint32_t*);
    using GetUSizeFromFile = int(VORMEX_API*)(const char*, uint32_t*);
    using LoadFile = int(VORMEX_API*)(const char*, unsigned char**, uint32_t*);
    using FreeBuffer = void(VORMEX_API*)(unsigned char*, uint32_t);
    using DecrunchBuffer =
        void(VORMEX_API*)(const unsigned char*, unsigned char*, uint32_t, uint32_t);
    using DecrunchFile = int(VORMEX_API*)(const char*, const char*);
    const auto isPPFile = libraryFunction<IsPPFile>("ppIsPPFile", 4);
    const auto getUSize = libraryFunction<GetUSize>("ppGetUSize", 12);
    const auto getUSizeFromFile = libraryFunction<GetUSizeFromFile>("ppGetUSizeFromFile", 8);
    const auto loadFile = libraryFunction<LoadFile>("ppLoadFile", 12);
    const auto freeBuffer = libraryFunction<FreeBuffer>("ppFreeBuffer", 8);
    const auto decrunchBuffer = libraryFunction<DecrunchBuffer>("ppDecrunchBuffer", 16);
    const auto decrunchFile = libraryFunction<DecrunchFile>("ppDecrunchFile", 8);
    ASSERT_TRUE(isPPFile && getUSize && getUSizeFromFile && loadFile && freeBuffer &&
                decrunchBuffer && decrunchFile);

    plugintest::ScratchDir dir;
    const std::vector<uint8_t> data = plugintest::sampleBytes(12345, 17);
    const std::vector<uint8_t> image = pptest::crunch(data);
    const std::string path = plugintest::writeCrunched(dir.file("lib.pp"), data);
    const auto imageLength = static_cast<uint32_t>(image.size());

    EXPECT_EQ(isPPFile(path.c_str()), 1);
    uint32_t size = 0;
    EXPECT_EQ(getUSize(image.data(), imageLength, &size), 1);
    EXPECT_EQ(size, data.size());
    size = 0;
    EXPECT_EQ(getUSizeFromFile(path.c_str(), &size), 1);
    EXPECT_EQ(size, data.size());

    std::vector<uint8_t> decrunched(data.size());
    decrunchBuffer(image.data(), decrunched.data(), imageLength,
                   static_cast<uint32_t>(decrunched.size()));
    EXPECT_EQ(decrunched, data);

    unsigned char* buffer = nullptr;
    size = 0;
    ASSERT_EQ(loadFile(path.c_str(), &buffer, &size), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size), data);
    freeBuffer(buffer, size);

    EXPECT_EQ(decrunchFile(path.c_str(), dir.file("out.bin").c_str()), 0);
    EXPECT_EQ(plugintest::readFile(dir.file("out.bin")), data);
    EXPECT_EQ(decrunchFile(path.c_str(), path.c_str()), 0);
    EXPECT_EQ(plugintest::readFile(path), data);
}

// ppDecrunchFile of the module on a full file system: an earlier file and
// the crunched file as its own destination stay as they were, and no
// temporary file is left.
TEST(LibraryFunctions, FullDeviceReplacesNothing) {
    vxtest::FullFolder full("library");
    if (!full.unavailable.empty()) GTEST_SKIP() << full.unavailable;
    using DecrunchFile = int(VORMEX_API*)(const char*, const char*);
    const auto decrunchFile = libraryFunction<DecrunchFile>("ppDecrunchFile", 8);
    ASSERT_NE(decrunchFile, nullptr) << loadError();
    const std::string crunched = plugintest::writeCrunched(
        (full.path / "self.pp").string(), std::vector<uint8_t>(std::size_t{1} << 20, 0));
    const std::vector<uint8_t> image = plugintest::readFile(crunched);
    const std::string earlier = (full.path / "earlier").string();
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    plugintest::writeFile(earlier, old);
    full.fill();
    const std::set<std::string> names = full.names();
    EXPECT_EQ(decrunchFile(crunched.c_str(), earlier.c_str()), PPERR_WRITE);
    EXPECT_EQ(decrunchFile(crunched.c_str(), crunched.c_str()), PPERR_WRITE);
    EXPECT_EQ(plugintest::readFile(earlier), old);
    EXPECT_EQ(plugintest::readFile(crunched), image);
    EXPECT_EQ(full.names(), names) << "a temporary file was left";
}

}  // namespace
}  // namespace moduletest

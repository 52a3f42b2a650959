// The file layer (files/output.h) on real files: what a commit does with and
// without replacing, that a discard or a failed commit leaves the folder as
// it was, that the hooks see every temporary name come and go, that the
// read-back finds a difference, that the source's metadata is given, that
// identity follows the file, and that a device is written in place.
#include "files/output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define VX_GETPID _getpid
#else
#include <sys/stat.h>
#include <unistd.h>
#define VX_GETPID getpid
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using vormex::files::PathChar;
namespace files = vormex::files;

const Bytes kNew = {'n', 'e', 'w', ' ', 'b', 'y', 't', 'e', 's'};
const Bytes kOld = {'o', 'l', 'd'};

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every temporary name the layer announces, and those still there.
struct Seen {
    std::vector<fs::path> named;
    int open = 0;
};

bool onNaming(void* context, const PathChar* path) {
    auto& seen = *static_cast<Seen*>(context);
    seen.named.emplace_back(path);
    ++seen.open;
    return true;
}

void onNamed(void* context, bool created) {
    if (!created) --static_cast<Seen*>(context)->open;
}

void onGone(void* context) {
    --static_cast<Seen*>(context)->open;
}

class Output : public testing::Test {
protected:
    void SetUp() override {
        static std::atomic<unsigned> counter{0};
        folder = fs::temp_directory_path() /
                 ("vormex-files-" + std::to_string(VX_GETPID()) + "-" + std::to_string(counter++));
        fs::remove_all(folder);
        fs::create_directories(folder);
        destination = folder / "out.bin";
        files::tempTag("vxtest", 3, tag);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }

    files::OutputRequest request(bool replace) {
        return {destination.c_str(), tag, 0666, replace, false, &hooks};
    }

    fs::path folder;
    fs::path destination;
    char tag[64];
    Seen seen;
    files::TempHooks hooks{onNaming, onNamed, onGone, &seen};
};

struct CommitCase {
    const char* label;
    bool before;   // an old file stands at the destination
    bool replace;  // the request's
    bool commit;   // else discard
    bool expectFailure;
    const Bytes* expected;  // what the destination holds afterwards; null: nothing
};

TEST_F(Output, CommitsAndDiscards) {
    const CommitCase cases[] = {
        {"new file", false, false, true, false, &kNew},
        {"new file, replacing", false, true, true, false, &kNew},
        {"over a file, not replacing", true, false, true, true, &kOld},
        {"over a file, replacing", true, true, true, false, &kNew},
        {"discarded, new", false, false, false, false, nullptr},
        {"discarded over a file, replacing", true, true, false, false, &kOld},
    };
    for (const CommitCase& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(destination);
        seen = {};
        if (c.before) writeFile(destination, kOld);
        const files::OutputRequest asked = request(c.replace);
        files::Output output;
        ASSERT_EQ(files::create(asked, output), 0);
        ASSERT_EQ(files::write(output, kNew.data(), kNew.size()), 0);
        // Until the commit the destination is as it was, and any other name
        // is a temporary file that the hooks were told of.
        EXPECT_EQ(fs::exists(destination), c.before);
        if (c.before) {
            EXPECT_EQ(readFile(destination), kOld);
        }
        for (const std::string& name : names()) {
            if (name == "out.bin") continue;
            bool announced = false;
            for (const fs::path& temp : seen.named) announced |= temp.filename() == name;
            EXPECT_TRUE(announced) << name;
        }
        int result = 0;
        if (c.commit) {
            result = files::commit(output, nullptr);
        } else {
            files::discard(output);
        }
        EXPECT_EQ(result != 0, c.expectFailure) << result;
        if (c.expectFailure) {
            EXPECT_TRUE(files::isExistsError(result)) << result;
        }
        if (c.expected != nullptr) {
            EXPECT_EQ(readFile(destination), *c.expected);
            EXPECT_EQ(names(), std::set<std::string>{"out.bin"});
        } else {
            EXPECT_EQ(names(), std::set<std::string>{});
        }
        EXPECT_EQ(seen.open, 0) << "a temporary name was not seen going";
        for (const fs::path& temp : seen.named) {
            EXPECT_FALSE(fs::exists(temp)) << temp.string();
            EXPECT_EQ(temp.parent_path(), folder) << "not beside the destination";
            EXPECT_EQ(temp.filename().string().rfind(tag, 0), 0u) << temp.string();
        }
    }
}

// A hook that declines the temporary file: nothing is made, and the result
// says so. Where the system has unnamed files the name is asked for only
// when a replacement is committed.
TEST_F(Output, ADeclinedTemporaryMakesNothing) {
    writeFile(destination, kOld);
    files::TempHooks declining{[](void*, const PathChar*) { return false; }, onNamed, onGone,
                               &seen};
    const files::OutputRequest asked{destination.c_str(), tag, 0666, true, false, &declining};
    files::Output output;
    int result = files::create(asked, output);
    if (result == 0) {
        ASSERT_EQ(files::write(output, kNew.data(), kNew.size()), 0);
        result = files::commit(output, nullptr);
    }
    EXPECT_EQ(result, files::kRefused);
    EXPECT_EQ(readFile(destination), kOld);
    EXPECT_EQ(names(), std::set<std::string>{"out.bin"});
}

TEST_F(Output, ReadBackFindsADifference) {
    const files::OutputRequest asked = request(true);
    files::Output output;
    ASSERT_EQ(files::create(asked, output), 0);
    ASSERT_EQ(files::write(output, kNew.data(), kNew.size()), 0);
    EXPECT_EQ(files::compare(output, kNew.data(), kNew.size()), 0);
    Bytes other = kNew;
    other.back() = 'X';
    EXPECT_EQ(files::compare(output, other.data(), other.size()), files::kDifferent);
    EXPECT_EQ(files::compare(output, kNew.data(), kNew.size() - 1), files::kDifferent);
    Bytes longer = kNew;
    longer.push_back('+');
    EXPECT_EQ(files::compare(output, longer.data(), longer.size()), files::kDifferent);
    files::discard(output);
    EXPECT_EQ(names(), std::set<std::string>{});
}

// The committed file has the source's modification time and, on POSIX, its
// permission bits, whether it was linked in or renamed over.
TEST_F(Output, CommitGivesTheSourcesMetadata) {
    const fs::path source = folder / "source";
    writeFile(source, kOld);
    fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(24 * 400));
#ifndef _WIN32
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write);
#endif
    files::FileState state;
    ASSERT_EQ(files::stateOfPath(source.c_str(), state), 0);
    EXPECT_TRUE(state.regular);
    EXPECT_EQ(state.size, kOld.size());
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        fs::remove(destination);
        const files::OutputRequest asked = request(replace);
        files::Output output;
        ASSERT_EQ(files::create(asked, output), 0);
        ASSERT_EQ(files::write(output, kNew.data(), kNew.size()), 0);
        ASSERT_EQ(files::commit(output, &state.metadata), 0);
        EXPECT_EQ(fs::last_write_time(destination), fs::last_write_time(source));
#ifndef _WIN32
        EXPECT_EQ(fs::status(destination).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write);
#endif
    }
}

// Identity: two names of one file are one file, and a commit gives the
// destination the identity of the file that was written.
TEST_F(Output, IdentityFollowsTheFile) {
    const files::OutputRequest asked = request(false);
    files::Output output;
    ASSERT_EQ(files::create(asked, output), 0);
    ASSERT_EQ(files::write(output, kNew.data(), kNew.size()), 0);
    files::FileState written;
    ASSERT_EQ(files::stateOf(output.handle, written), 0);
    ASSERT_EQ(files::commit(output, nullptr), 0);
    files::FileState there, linked;
    ASSERT_EQ(files::stateOfPath(destination.c_str(), there), 0);
    EXPECT_EQ(there.id, written.id);
    fs::create_hard_link(destination, folder / "link");
    ASSERT_EQ(files::stateOfPath((folder / "link").c_str(), linked), 0);
    EXPECT_EQ(linked.id, there.id);
    writeFile(folder / "other", kOld);
    ASSERT_EQ(files::stateOfPath((folder / "other").c_str(), linked), 0);
    EXPECT_NE(linked.id, there.id);
}

// A character device is written where it is: nothing is created beside it
// and the device stays a device. Wine shows the Unix devices under Z:.
TEST_F(Output, ADeviceIsWrittenInPlace) {
#ifdef _WIN32
    const fs::path device = L"Z:\\dev\\null";
#else
    const fs::path device = "/dev/null";
#endif
    const files::OutputRequest asked{device.c_str(), tag, 0666, true, true, &hooks};
    files::Output output;
    ASSERT_EQ(files::create(asked, output), 0);
    EXPECT_TRUE(output.inPlace);
    EXPECT_EQ(files::write(output, kNew.data(), kNew.size()), 0);
    EXPECT_EQ(files::commit(output, nullptr), 0);
    EXPECT_TRUE(seen.named.empty());
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
#endif
}

TEST(TempTag, NamesTheProgramTheProcessAndTheSerial) {
    char tag[64];
    files::tempTag("ppunpack", 12, tag);
    EXPECT_EQ(std::string(tag), ".ppunpack-" + std::to_string(files::processId()) + "-12-");
    files::tempTag(std::string(100, 'x').c_str(), 1, tag);
    EXPECT_EQ(std::string(tag).size(), sizeof tag - 1) << "cut to fit";
}

}  // namespace
